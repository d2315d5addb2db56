// TLS on Windows: the system's own (SChannel through SSPI), so the program
// ships no TLS library. The certificate chain is checked here rather than by
// SChannel, so that a failure has a plain reason and a pinned certificate
// can stand in for the chain. As on Linux, the engine's lock is never held
// while waiting on the network, so a reader and a writer may work at once.
#ifdef _WIN32

#define SECURITY_WIN32
#include <windows.h>
// (after windows.h)
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "common/platform/syserror.h"
#include "common/platform/tls.h"

namespace platform {
namespace {

using Clock = Stream::Clock;

constexpr size_t kReadBytes = 16 << 10;

std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Hex(const unsigned char* p, DWORD n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string StatusText(SECURITY_STATUS st) {
  return SystemErrorText(static_cast<unsigned long>(st));
}

// Why a chain check failed, in the words the Linux build uses where the
// cause is the same.
std::string ChainReason(DWORD err) {
  switch (err) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "certificate verify failed: self-signed certificate or unknown authority";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "certificate verify failed: hostname mismatch";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "certificate verify failed: certificate has expired";
    default:
      return "certificate verify failed: " + SystemErrorText(err);
  }
}

// Checks `cert` against the system's trusted roots and `host`; empty when
// it holds, else why not.
std::string CheckChain(PCCERT_CONTEXT cert, const std::wstring& host) {
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr,
                               &chain)) {
    return "certificate verify failed: " + SystemErrorText(GetLastError());
  }
  HTTPSPolicyCallbackData ssl{};
  ssl.cbStruct = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  const BOOL ran = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status);
  CertFreeCertificateChain(chain);
  if (!ran) return "certificate verify failed: " + SystemErrorText(GetLastError());
  return status.dwError == 0 ? "" : ChainReason(status.dwError);
}

class SchannelStream : public Stream {
 public:
  explicit SchannelStream(std::unique_ptr<TcpSocket> sock)
      : sock_(std::move(sock)), label_(sock_->label()) {
    SecInvalidateHandle(&cred_);
    SecInvalidateHandle(&ctx_);
  }
  ~SchannelStream() override {
    if (SecIsValidHandle(&ctx_)) DeleteSecurityContext(&ctx_);
    if (SecIsValidHandle(&cred_)) FreeCredentialsHandle(&cred_);
  }

  bool Handshake(const TlsSettings& settings, Clock::time_point deadline, SocketError* error) {
    SCHANNEL_CRED sc{};
    sc.dwVersion = SCHANNEL_CRED_VERSION;
    sc.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // The chain is checked below, where the reason can be told.
    sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    SECURITY_STATUS st =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &sc, nullptr, nullptr, &cred_, &expiry);
    if (st != SEC_E_OK) return Fail(error, "cannot start TLS: " + StatusText(st));

    const std::wstring host = Wide(settings.serverName);
    const DWORD want = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR;
    bool first = true;
    for (;;) {
      SecBuffer inBufs[2] = {{static_cast<unsigned long>(in_.size()), SECBUFFER_TOKEN, in_.data()},
                             {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBufs};
      SecBuffer outBuf{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &outBuf};
      unsigned long attrs = 0;
      st = InitializeSecurityContextW(
          &cred_, first ? nullptr : &ctx_, const_cast<wchar_t*>(host.c_str()), want, 0, 0,
          first ? nullptr : &inDesc, 0, first ? &ctx_ : nullptr, &outDesc, &attrs, &expiry);
      first = false;
      if (outBuf.pvBuffer != nullptr) {
        const std::string token(static_cast<const char*>(outBuf.pvBuffer), outBuf.cbBuffer);
        FreeContextBuffer(outBuf.pvBuffer);
        if (!SendAll(token, deadline, error)) return false;
      }
      if (st == SEC_E_INCOMPLETE_MESSAGE) {
        if (!Fill(deadline, error)) return false;
        continue;
      }
      if (st != SEC_E_OK && st != SEC_I_CONTINUE_NEEDED && st != SEC_I_INCOMPLETE_CREDENTIALS)
        return Fail(error, StatusText(st));
      // What the server sent past this step is the next step's (or, at the
      // end, the first application data).
      if (inBufs[1].BufferType == SECBUFFER_EXTRA) {
        in_.erase(in_.begin(), in_.end() - inBufs[1].cbBuffer);
      } else {
        in_.clear();
      }
      if (st == SEC_E_OK) break;
      if (st == SEC_I_CONTINUE_NEEDED && in_.empty() && !Fill(deadline, error)) return false;
    }
    if (QueryContextAttributesW(&ctx_, SECPKG_ATTR_STREAM_SIZES, &sizes_) != SEC_E_OK)
      return Fail(error, "TLS stream sizes unknown");
    return Verify(settings, host, error);
  }

  const std::string& fingerprint() const { return fingerprint_; }

  long Send(const char* data, size_t n, Clock::time_point deadline, SocketError* error) override {
    std::lock_guard<std::mutex> out(sendMu_);
    n = std::min<size_t>(n, sizes_.cbMaximumMessage);
    std::string record(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
    std::memcpy(&record[sizes_.cbHeader], data, n);
    SecBuffer bufs[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, &record[0]},
                         {static_cast<unsigned long>(n), SECBUFFER_DATA, &record[sizes_.cbHeader]},
                         {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, &record[sizes_.cbHeader + n]},
                         {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
    SECURITY_STATUS st;
    {
      std::lock_guard<std::mutex> lock(engineMu_);
      st = EncryptMessage(&ctx_, 0, &desc, 0);
    }
    if (st != SEC_E_OK) {
      Fail(error, StatusText(st));
      return -1;
    }
    record.resize(bufs[0].cbBuffer + bufs[1].cbBuffer + bufs[2].cbBuffer);
    return SendAll(record, deadline, error) ? static_cast<long>(n) : -1;
  }

  long Receive(char* data, size_t n, Clock::time_point deadline, SocketError* error) override {
    for (;;) {
      if (!plain_.empty()) {
        const size_t take = std::min(n, plain_.size());
        std::memcpy(data, plain_.data(), take);
        plain_.erase(0, take);
        return static_cast<long>(take);
      }
      if (ended_) return 0;
      if (!in_.empty()) {
        SecBuffer bufs[4] = {{static_cast<unsigned long>(in_.size()), SECBUFFER_DATA, in_.data()},
                             {0, SECBUFFER_EMPTY, nullptr},
                             {0, SECBUFFER_EMPTY, nullptr},
                             {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, bufs};
        SECURITY_STATUS st;
        {
          std::lock_guard<std::mutex> lock(engineMu_);
          st = DecryptMessage(&ctx_, &desc, 0, nullptr);
        }
        if (st == SEC_E_OK || st == SEC_I_CONTEXT_EXPIRED) {
          std::vector<char> extra;
          for (const SecBuffer& b : bufs) {
            if (b.BufferType == SECBUFFER_DATA)
              plain_.append(static_cast<const char*>(b.pvBuffer), b.cbBuffer);
            if (b.BufferType == SECBUFFER_EXTRA)
              extra.assign(static_cast<const char*>(b.pvBuffer),
                           static_cast<const char*>(b.pvBuffer) + b.cbBuffer);
          }
          in_ = std::move(extra);
          if (st == SEC_I_CONTEXT_EXPIRED) ended_ = true;  // the server's close_notify
          continue;
        }
        if (st != SEC_E_INCOMPLETE_MESSAGE) {
          Fail(error, StatusText(st));
          return -1;
        }
      }
      const long got = ReceiveRaw(deadline, error);
      if (got <= 0) return got;
    }
  }

  void Shutdown() override { sock_->Shutdown(); }
  bool closed() const override { return sock_->closed(); }
  const std::string& label() const override { return label_; }

 private:
  static bool Fail(SocketError* error, const std::string& why) {
    *error = {SocketError::kTls, why};
    return false;
  }

  // The server certificate's fingerprint, then the pin or the chain.
  bool Verify(const TlsSettings& settings, const std::wstring& host, SocketError* error) {
    PCCERT_CONTEXT cert = nullptr;
    if (QueryContextAttributesW(&ctx_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK ||
        cert == nullptr) {
      return Fail(error, "no server certificate");
    }
    unsigned char hash[32];
    DWORD len = sizeof hash;
    const BOOL hashed = CryptHashCertificate(0, CALG_SHA_256, 0, cert->pbCertEncoded,
                                             cert->cbCertEncoded, hash, &len);
    fingerprint_ = hashed ? Hex(hash, len) : "";
    std::string why;
    if (!settings.insecure) {
      if (!settings.pinnedSha256.empty()) {
        if (fingerprint_ != settings.pinnedSha256)
          why = "certificate fingerprint " + fingerprint_ + " is not the pinned one";
      } else {
        why = CheckChain(cert, host);
      }
    }
    CertFreeCertificateContext(cert);
    return why.empty() || Fail(error, why);
  }

  // Reads more handshake bytes; false with *error set at the end of the
  // stream or on a failure.
  bool Fill(Clock::time_point deadline, SocketError* error) {
    const long got = ReceiveRaw(deadline, error);
    if (got == 0) return Fail(error, "connection closed during the handshake");
    return got > 0;
  }

  long ReceiveRaw(Clock::time_point deadline, SocketError* error) {
    char buf[kReadBytes];
    const long got = sock_->Receive(buf, sizeof buf, deadline, error);
    if (got > 0) in_.insert(in_.end(), buf, buf + got);
    return got;
  }

  bool SendAll(const std::string& bytes, Clock::time_point deadline, SocketError* error) {
    for (size_t done = 0; done < bytes.size();) {
      const long sent = sock_->Send(bytes.data() + done, bytes.size() - done, deadline, error);
      if (sent < 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }

  const std::unique_ptr<TcpSocket> sock_;
  std::string label_;
  CredHandle cred_;
  CtxtHandle ctx_;
  SecPkgContext_StreamSizes sizes_{};
  std::vector<char> in_;  // ciphertext received and not yet decrypted (reader only)
  std::string plain_;     // decrypted and not yet returned (reader only)
  bool ended_ = false;
  std::string fingerprint_;
  std::mutex sendMu_;
  std::mutex engineMu_;  // one EncryptMessage or DecryptMessage at a time
};

}  // namespace

std::unique_ptr<TlsConnection> StartTls(std::unique_ptr<TcpSocket> socket,
                                        const TlsSettings& settings, Clock::time_point deadline,
                                        SocketError* error) {
  auto stream = std::make_unique<SchannelStream>(std::move(socket));
  if (!stream->Handshake(settings, deadline, error)) return nullptr;
  auto conn = std::make_unique<TlsConnection>();
  conn->fingerprint = stream->fingerprint();
  conn->version = "TLSv1.2";
  conn->stream = std::move(stream);
  return conn;
}

}  // namespace platform

#endif  // _WIN32
