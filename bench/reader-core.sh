#!/usr/bin/env bash
# Figures of the reader's portable core (no pass or fail): SHA-256 over a bundle of
# 5,000 files next to `openssl dgst -sha256` over the same files in the same run (goal:
# at least 0.8 times its throughput), and the whole bundle verification.
# Builds a native Release tree without sanitizers in build/native-bench.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/native-bench
files=${FILES:-5000}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPELLORA_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-2}" --target reader_core_bench >/dev/null
bench=$build/reader_core_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bundle=$work/reader

# A bundle shaped like the real one: many small files, some models of a mebibyte.
python3 - "$bundle" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(5000)
names = ["Pellora.Reader.exe", "python/python.exe", "worker.py"]
names += [f"python/lib/m{i // 100}/f{i}.py" for i in range(count - len(names) - 40)]
names += [f"assets/rapidocr/model{i}.onnx" for i in range(40)]
for name in names:
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    size = 1 << 20 if name.endswith(".onnx") else rng.randint(512, 48 * 1024)
    with open(path, "wb") as f:
        f.write(rng.randbytes(size))
PY
(cd "$bundle" && find . -type f | sed 's|^\./||' | sort) >"$work/list"
bytes=$(cd "$bundle" && du -cb $(cat "$work/list") | tail -1 | cut -f1)
# Both hashers read from the page cache.
(cd "$bundle" && xargs cat <"$work/list" >/dev/null)

best() { sort -n | head -1; }
openssl_seconds=$(for _ in 1 2 3; do
    start=$(date +%s.%N)
    (cd "$bundle" && xargs openssl dgst -sha256 <"$work/list" >/dev/null)
    echo "$(date +%s.%N) - $start" | bc -l
done | best)
ours_seconds=$(for _ in 1 2 3; do "$bench" sha256-files "$bundle" "$work/list" | cut -d' ' -f3; done | best)

mbps() { echo "scale=1; $bytes / $1 / 1000000" | bc -l; }
echo "== SHA-256 over $files files, $((bytes / 1000000)) MB (best of three) =="
printf 'openssl dgst -sha256:  %8s MB/s\n' "$(mbps "$openssl_seconds")"
printf 'reader core sha256:    %8s MB/s\n' "$(mbps "$ours_seconds")"
printf 'ratio (goal >= 0.8):   %8s\n' "$(echo "scale=2; $openssl_seconds / $ours_seconds" | bc -l)"
"$bench" sha256-memory 256

# The manifest, written with sha256sum so the check is independent of our hasher.
(cd "$bundle" && xargs sha256sum <"$work/list") | python3 -c '
import json, sys
files = [{"path": line[66:].rstrip("\n"), "sha256": line[:64]} for line in sys.stdin]
json.dump({"schemaVersion": 1, "environment": "staging", "files": files}, sys.stdout)' >"$bundle/manifest.json"
digest=$(sha256sum "$bundle/manifest.json" | cut -c1-64)
read -r verdict took < <("$bench" verify "$bundle" "$digest")
echo "== Bundle verification of the same files =="
printf 'verifyReaderBundle:    %s in %.3f s\n' "$verdict" "$took"
