#include "app/trusted_certificates.h"

#include "app/settings.h"

#include <filesystem>

std::string TrustedCertificatesPath(std::string_view appDir) {
    return std::string(appDir) + "/" + std::string(TrustedCertificatesFileName);
}

bool MayBeTrusted(const ECertificateError& refused) {
    const bool noTrustedSigner = refused.Kind == TFailureKind::CertificateUnknownAuthority ||
                                 refused.Kind == TFailureKind::CertificateSelfSigned;
    return noTrustedSigner && refused.Certificate.NamesHost && refused.Certificate.Current &&
           !refused.Certificate.Pem.empty();
}

bool TrustCertificate(const std::string& path, std::string_view pem) {
    std::string certificates;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
        const auto held = ReadFileBesideSettings(path);
        if (!held)
            return false; // what the user keeps there must not be lost
        certificates = *held;
        if (!certificates.empty() && !certificates.ends_with('\n'))
            certificates += '\n';
    }
    certificates += pem;
    return ReplaceFileBesideSettings(path, certificates);
}
