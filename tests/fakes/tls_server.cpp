#include "tests/fakes/tls_server.h"

#include <httplib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "client/libcurl.h"
#include "tests/support/wait.h"
#include "tests/temp_dir.h"

namespace fakes {
namespace {

struct Scripted {
  int status = 200;
  std::string body;
  Headers headers;
};

bool WritePEM(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = key != nullptr ? PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                                 : PEM_write_X509(f, cert) == 1;
  return std::fclose(f) == 0 && ok;
}

// A self-signed certificate for 127.0.0.1 and its key, as `openssl req
// -x509` makes one (a CA certificate that is its own server certificate).
bool MakeCertificate(const std::string& certPath, const std::string& keyPath, const std::string& hashDir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key != nullptr && cert != nullptr;
  if (ok) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("halvon test"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      ok = ok && ext != nullptr && X509_add_ext(cert, ext, -1) == 1;
      X509_EXTENSION_free(ext);
    }
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  if (ok) {
    char hashed[32];
    std::snprintf(hashed, sizeof hashed, "/%08lx.0", X509_subject_name_hash(cert));
    ok = WritePEM(certPath, cert, nullptr) && WritePEM(keyPath, nullptr, key) &&
         std::filesystem::create_directory(hashDir) && WritePEM(hashDir + hashed, cert, nullptr);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

struct TLSServer::State {
  test_support::TempDir dir;
  std::string certFile = dir.Path("cert.pem");
  std::string keyFile = dir.Path("key.pem");
  std::string certDirectory = dir.Path("certs");
  std::unique_ptr<httplib::SSLServer> http;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::map<std::string, Scripted> answers;  // "METHOD PATH"
  std::vector<Request> seen;
};

TLSServer::TLSServer() : state_(std::make_unique<State>()) {
  (void)client::LoadCurl();  // as ControlPlane: time limits measure exchanges, not the load
  State& st = *state_;
  if (!MakeCertificate(st.certFile, st.keyFile, st.certDirectory)) std::abort();  // no test without its server
  st.http = std::make_unique<httplib::SSLServer>(st.certFile.c_str(), st.keyFile.c_str());
  if (!st.http->is_valid()) std::abort();
  // The read limit also bounds the handshake, which a client on a loaded
  // machine may begin late (after loading its certificate authorities),
  // and the keep-alive time the wait for the first request after it: the
  // library's 5 s would refuse either. A stuck peer still ends in time.
  // httplib's stop waits out the keep-alive time of an idle connection,
  // but every test ends its clients before this server.
  st.http->set_keep_alive_timeout(test_support::kEventLimit.count());
  st.http->set_read_timeout(test_support::kEventLimit);
  st.http->set_write_timeout(test_support::kEventLimit);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    State& s = *state_;
    Request r;
    r.method = req.method;
    r.target = req.target;
    const size_t q = req.target.find('?');
    r.path = req.target.substr(0, q);
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [n, v] : req.headers) r.headers.emplace_back(n, v);
    r.body = req.body;
    Scripted answer{404, R"({"error":"not found"})", {}};
    {
      std::lock_guard lock(s.mu);
      s.seen.push_back(r);
      if (auto it = s.answers.find(r.method + " " + r.path); it != s.answers.end()) answer = it->second;
    }
    res.status = answer.status;
    std::string type = "application/json";
    for (const auto& [n, v] : answer.headers) {
      if (strcasecmp(n.c_str(), "Content-Type") == 0) {
        type = v;
      } else {
        res.set_header(n.c_str(), v);
      }
    }
    res.set_content(answer.body, type.c_str());
  };
  st.http->Get(".*", handler);
  st.http->Post(".*", handler);
  st.http->Put(".*", handler);
  st.http->Patch(".*", handler);
  st.http->Delete(".*", handler);
  st.port = st.http->bind_to_any_port("127.0.0.1");
  if (st.port <= 0) std::abort();
  st.thread = std::thread([&st] { st.http->listen_after_bind(); });
  while (!st.http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TLSServer::~TLSServer() {
  state_->http->stop();
  state_->thread.join();
}

std::string TLSServer::URL() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
const std::string& TLSServer::CertFile() const { return state_->certFile; }
const std::string& TLSServer::CertDirectory() const { return state_->certDirectory; }

void TLSServer::On(std::string method, std::string path, int status, std::string body, Headers headers) {
  std::lock_guard lock(state_->mu);
  state_->answers[method + " " + path] = Scripted{status, std::move(body), std::move(headers)};
}

std::vector<Request> TLSServer::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->seen;
}

}  // namespace fakes
