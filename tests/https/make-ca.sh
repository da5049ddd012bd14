#!/usr/bin/env bash
# Makes a throw-away certificate authority and server certificates for 127.0.0.1 and for
# localhost and api.test.invalid in the folder given, plus a self-signed one.
set -euo pipefail
dir=$1
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Pellora Test CA $RANDOM" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost,DNS:api.test.invalid\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile server.ext 2>/dev/null
# For requests to 127.0.0.1, which carry no server name: the address as the common name
# and no alternative names, since Wine's certificate check reads only host names there.
openssl req -newkey rsa:2048 -nodes -keyout ip.key -out ip.csr -subj "/CN=127.0.0.1" 2>/dev/null
printf 'extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' > ip.ext
openssl x509 -req -in ip.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out ip.pem -days 2 -extfile ip.ext 2>/dev/null
openssl x509 -in ca.pem -outform der -out ca.der
# A certificate for 127.0.0.1 that no authority vouches for.
openssl req -x509 -newkey rsa:2048 -nodes -keyout untrusted.key -out untrusted.pem -days 2 -subj "/CN=127.0.0.1" 2>/dev/null
rm -f ca.key server.csr ip.csr ca.srl
