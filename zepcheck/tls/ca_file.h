// The certificates of --cacert: a PEM file with one or more "BEGIN CERTIFICATE" blocks, or one
// DER certificate. They are trusted as extra roots for this run only.
#pragma once

#include <string>
#include <vector>

// Reads the DER certificates out of a file's contents; false with a one-line reason.
bool parseCertificates(const std::string& contents, std::vector<std::string>* certificates,
                       std::string* reason);

// Reads the file at path and its certificates; false with a one-line reason that names it.
bool loadCertificates(const std::string& path, std::vector<std::string>* certificates,
                      std::string* error);
