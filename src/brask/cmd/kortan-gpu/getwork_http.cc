#include "brask/cmd/kortan-gpu/getwork_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace kortan {
namespace {

struct bodySink {
  std::string* body;
  const std::function<bool(std::string_view)>* enough;
  size_t nextCheck = bodyCheckBytes;
  bool overflow = false;
  bool complete = false;  // ended early with all that is needed
};

size_t writeBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<bodySink*>(user);
  size_t bytes = size * n;
  std::string& body = *sink->body;
  // Whatever fits under the cap is kept, so the last test sees it too.
  size_t take = std::min(bytes, maxBodyBytes - std::min(body.size(), maxBodyBytes));
  body.append(data, take);
  if (*sink->enough && body.size() >= sink->nextCheck) {
    sink->nextCheck = body.size() + bodyCheckBytes;
    if ((*sink->enough)(body)) {
      sink->complete = true;
      return 0;  // aborts the transfer
    }
  }
  if (take < bytes) {
    sink->overflow = true;
    return 0;
  }
  return bytes;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HTTPClient::HTTPClient(Duration limit, std::function<bool(std::string_view)> enough)
    : limit_(limit), enough_(std::move(enough)) {
  globalInit();
  curl_ = curl_easy_init();
}

HTTPClient::~HTTPClient() { curl_easy_cleanup(curl_); }

common::Result<httpResponse> HTTPClient::Get(const std::string& url) {
  curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
  return perform("Get", url);
}

common::Result<httpResponse> HTTPClient::Post(const std::string& url, std::string_view contentType,
                                              std::string_view body) {
  std::string header = "Content-Type: " + std::string(contentType);
  curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  curl_easy_setopt(curl_, CURLOPT_POST, 1L);
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
  auto r = perform("Post", url);
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, nullptr);
  curl_slist_free_all(headers);
  return r;
}

common::Result<httpResponse> HTTPClient::perform(const char* verb, const std::string& url) {
  if (curl_ == nullptr)
    return common::Status::Error(std::string(verb) + " \"" + url + "\": no HTTP client");
  httpResponse resp;
  bodySink sink{&resp.body, &enough_};
  char errbuf[CURL_ERROR_SIZE] = "";
  long ms = static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(limit_).count());
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, ms > 0 ? ms : 1L);
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(curl_);
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
  if (rc != CURLE_OK && !sink.complete) {
    std::string why = sink.overflow
                          ? "response body longer than " + std::to_string(maxBodyBytes) + " bytes"
                      : errbuf[0] != '\0' ? errbuf
                                          : curl_easy_strerror(rc);
    return common::Status::Error(std::string(verb) + " \"" + url + "\": " + why);
  }
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &resp.status);
  return resp;
}

std::string queryEscape(std::string_view text) {
  globalInit();
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return "";
  std::string out = escaped;
  curl_free(escaped);
  return out;
}

}  // namespace kortan
