#pragma once

#include "net/errors.h"

#include <string>
#include <string_view>

// The PEM file of certificates trusted beside the system's, in the folder of data.dat: those the user put
// there and those the user chose to trust when a server showed them.
inline constexpr std::string_view TrustedCertificatesFileName = "certifikaty.pem";

// AppDir + "/" + TrustedCertificatesFileName.
std::string TrustedCertificatesPath(std::string_view appDir);

// Whether the user may be asked to trust a refused certificate: one that no trusted authority signed (its
// authority unknown, or signed by itself), as a company's own server has, but that names the host it was
// shown for and is within its validity. An expired certificate or one for another name never is.
bool MayBeTrusted(const ECertificateError& refused);

// Appends the certificate to the file, keeping every certificate it held, and replaces the file in one
// step, readable by its owner only. False when the file cannot be read whole or written; it then stays.
[[nodiscard]] bool TrustCertificate(const std::string& path, std::string_view pem);
