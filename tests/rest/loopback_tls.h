#pragma once
// TLS for the loopback test servers: a fresh self-signed certificate for 127.0.0.1, the
// server context that presents it, and a PEM file of it that a client can be told to
// trust (SSL_CERT_FILE) for as long as the object lives.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "rest/client.h"

namespace resttest {

class LoopbackTls {
 public:
  LoopbackTls() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    if (key_ == nullptr || cert_ == nullptr) throw std::runtime_error("loopback TLS: no key");
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("loopback"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert_, cert_, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
      X509_add_ext(cert_, extension, -1);
      X509_EXTENSION_free(extension);
    }
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (X509_sign(cert_, key_, EVP_sha256()) == 0 || ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, cert_) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_, key_) != 1) {
      throw std::runtime_error("loopback TLS: no certificate");
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "loopback_ca_XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (file == nullptr || PEM_write_X509(file, cert_) != 1) throw std::runtime_error("loopback TLS: no CA file");
    std::fclose(file);
    ca_file_ = pattern;
  }

  ~LoopbackTls() {
    std::filesystem::remove(ca_file_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }

  LoopbackTls(const LoopbackTls&) = delete;
  LoopbackTls& operator=(const LoopbackTls&) = delete;

  SSL_CTX* context() const { return ctx_; }
  // Exchange settings that trust this authority alone, and a client over libcurl with them.
  rest::ExchangeSettings Settings() const {
    rest::ExchangeSettings settings;
    settings.trust.ca_file = ca_file_;
    return settings;
  }
  rest::Client Client() const { return rest::Client(rest::Client::Options{false, Settings()}); }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  std::string ca_file_;
};

}  // namespace resttest
