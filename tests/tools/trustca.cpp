// Test helper run under Wine: trusts a throw-away certificate authority in the prefix's
// machine root store, or removes it again.
//   trustca add <ca.der>
//   trustca remove <ca.der>
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// Reads the whole certificate into memory before opening the store, then either adds it or looks
// up the matching entry and deletes it. Exit code 2 means bad arguments or no input bytes, 1 a
// store failure, 0 success.
int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: trustca add|remove <ca.der>\n", stderr);
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    std::string der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that fails to open yields no characters, so this catches it as well as an empty one.
    if (der.empty()) {
        std::fputs("cannot read the certificate\n", stderr);
        return 2;
    }
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (!root) {
        std::fprintf(stderr, "cannot open the root store: %lu\n", GetLastError());
        return 1;
    }
    const BYTE* bytes = reinterpret_cast<const BYTE*>(der.data());
    DWORD size = static_cast<DWORD>(der.size());
    bool ok;
    if (std::wstring(argv[1]) == L"add") {
        // Replacing an existing entry lets a repeated add succeed.
        ok = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, bytes, size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else {
        PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, bytes, size);
        // Deletion needs the store's own context; `wanted` is a free-standing copy used just for
        // matching.
        PCCERT_CONTEXT found =
            wanted ? CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr) : nullptr;
        // An absent certificate counts as removed, so a second remove also exits 0.
        ok = !found || CertDeleteCertificateFromStore(found);  // deleting frees `found`
        if (wanted) CertFreeCertificateContext(wanted);
    }
    if (!ok) std::fprintf(stderr, "certificate store error %lu\n", GetLastError());
    CertCloseStore(root, 0);
    return ok ? 0 : 1;
}
