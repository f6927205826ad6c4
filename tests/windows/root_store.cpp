// Test helper for Windows: adds a PEM certificate to a ROOT store, or removes
// it again, so that a test can make the system itself trust its CA. Run
// elevated (an administrator's, as wine's processes are), it uses the
// machine's store, which takes no confirmation; otherwise the current user's,
// where Windows asks the user in a dialog first.
// Usage: root_store add|remove FILE.pem   (exit status 0 on success)
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> der_of_pem_file(const char* path) {
    std::ifstream file(path, std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (pem.empty() || !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                                             nullptr, &size, nullptr, nullptr)) {
        return {};
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                         nullptr, nullptr);
    der.resize(size);
    return der;
}

// True when the process runs with an administrator's full rights.
bool elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return known && elevation.TokenIsElevated != 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string action = argc == 3 ? argv[1] : "";
    if (action != "add" && action != "remove") {
        std::fputs("usage: root_store add|remove FILE.pem\n", stderr);
        return 2;
    }
    const std::vector<BYTE> der = der_of_pem_file(argv[2]);
    const DWORD location = elevated() ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    const HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"ROOT");
    if (der.empty() || store == nullptr) {
        std::fputs("root_store: cannot read the certificate or open the ROOT store\n", stderr);
        return 1;
    }
    bool done = false;
    if (action == "add") {
        done = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else {
        const CERT_CONTEXT* wanted =
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        const CERT_CONTEXT* found =
            wanted ? CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr)
                   : nullptr;
        done = found == nullptr || CertDeleteCertificateFromStore(found);  // deleting frees `found`
        if (wanted) {
            CertFreeCertificateContext(wanted);
        }
    }
    // Written to the registry now, not whenever the system gets to it.
    done = done && CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    CertCloseStore(store, 0);
    return done ? 0 : 1;
}
