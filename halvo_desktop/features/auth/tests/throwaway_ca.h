// A certificate authority made for one test run, and a server certificate
// for 127.0.0.1 signed by it, as PEM files in a temporary folder.
#pragma once

#include <memory>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

// The constructor does all the work, and the files live exactly as long as this object, because
// dir_ removes its folder when destroyed. Anything that opens the paths has to do so before then.
// The CA's private key is never written; it is gone once the constructor returns.
class ThrowawayCa {
public:
    ThrowawayCa() {
        EXPECT_TRUE(dir_.isValid());
        Key caKey = newKey();
        Cert ca = newCert(caKey.get(), "Halvo test CA", nullptr, caKey.get(), true);
        Key serverKey = newKey();
        Cert server = newCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), false);
        writeCert(caPath(), ca.get());
        writeCert(certPath(), server.get());
        FILE* out = std::fopen(keyPath().toLocal8Bit().constData(), "w");
        // Not an ASSERT, which returns from the function and cannot be used in a constructor; the
        // check below skips the writing instead.
        EXPECT_TRUE(out);
        if (out) {
            // The null cipher leaves the key unencrypted, so it can be loaded without a password.
            PEM_write_PrivateKey(out, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
            std::fclose(out);
        }
    }

    QString caPath() const { return dir_.filePath(QStringLiteral("ca.pem")); }
    QString certPath() const { return dir_.filePath(QStringLiteral("server.pem")); }
    QString keyPath() const { return dir_.filePath(QStringLiteral("server-key.pem")); }

    // Trusts the CA in this process's default TLS configuration, as long as
    // the returned guard lives.
    struct Trust {
        QSslConfiguration previous;
        // Puts the whole earlier configuration back, not just the CA list. Nested guards therefore
        // have to end in reverse order, or an older state overwrites a newer one.
        ~Trust() { QSslConfiguration::setDefaultConfiguration(previous); }
    };
    std::unique_ptr<Trust> trust() const {
        auto guard = std::make_unique<Trust>(Trust{QSslConfiguration::defaultConfiguration()});
        QSslConfiguration config = guard->previous;
        const QList<QSslCertificate> ca = QSslCertificate::fromPath(caPath());
        // fromPath() gives an empty list for a file it cannot read, which would otherwise show up
        // only later as a failed handshake.
        EXPECT_EQ(ca.size(), 1);
        config.addCaCertificates(ca);
        QSslConfiguration::setDefaultConfiguration(config);
        return guard;
    }

private:
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

    static Key newKey() { return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

    static void extend(X509* cert, X509* issuer, int nid, const char* value) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // Without an issuer the certificate is self-signed and acts as its own issuer.
        X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // X509_add_ext() stores a copy, so the extension made here still has to be freed.
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }

    static Cert newCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool isCa) {
        // Shared by all instances in the process, so no two certificates get the same serial: the
        // first CA has 1 and its server 2.
        static long serial = 1;
        Cert cert(X509_new(), &X509_free);
        // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
        // Starts an hour in the past so that a small clock difference does not make it not yet
        // valid; it ends 24 hours from now.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
        X509_set_pubkey(cert.get(), key);
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
        X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
        if (isCa) {
            extend(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
            extend(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
        } else {
            extend(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
            // Clients that connect by address match this entry, and not the common name.
            extend(cert.get(), issuer, NID_subject_alt_name, "IP:127.0.0.1");
            extend(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
        }
        // Comes last because the signature covers every field set above.
        X509_sign(cert.get(), issuerKey, EVP_sha256());
        return cert;
    }

    static void writeCert(const QString& path, X509* cert) {
        FILE* out = std::fopen(path.toLocal8Bit().constData(), "w");
        ASSERT_TRUE(out);
        PEM_write_X509(out, cert);
        std::fclose(out);
    }

    QTemporaryDir dir_;
};
