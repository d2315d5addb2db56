#include "brask/cmd/kortan-gpu/pool_address.h"

#include <gtest/gtest.h>

namespace kortan {
namespace {

TEST(PoolAddressTest, PoolListsSchemesAndPorts) {
  struct Case {
    const char* given;
    std::vector<std::string> texts;  // empty: refused with `error`
    std::vector<bool> tls;
    const char* error;
  };
  const Case cases[] = {
      {"pool.example:3341", {"pool.example:3341"}, {false}, ""},
      {"STRATUM+TCP://10.0.0.2:1", {"10.0.0.2:1"}, {false}, ""},
      {"stratum+ssl://h:443", {"stratum+ssl://h:443"}, {true}, ""},
      {"Stratum+TLS://[::1]:65535", {"stratum+ssl://[::1]:65535"}, {true}, ""},
      {"a:1, stratum+ssl://b:2 ,c:3",
       {"a:1", "stratum+ssl://b:2", "c:3"},
       {false, true, false},
       ""},
      {"127.0.0.1:99999", {}, {}, "invalid port \"99999\" (use 1-65535)"},
      {"127.0.0.1:0", {}, {}, "invalid port \"0\" (use 1-65535)"},
      {"h:-1", {}, {}, "invalid port \"-1\" (use 1-65535)"},
      {"h", {}, {}, "missing port in address"},
      {":3341", {}, {}, "no host in address"},
      {"::1:3341", {}, {}, "too many colons in address (put an IPv6 address in [])"},
      {"ftp://h:1",
       {},
       {},
       "unsupported scheme \"ftp\" (use host:port, stratum+tcp://host:port or "
       "stratum+ssl://host:port)"},
      {"a:1,", {}, {}, "address \"\": no host in address"},
      {"a b:1", {}, {}, "invalid host \"a b\""},
      {"[::1/x]:1", {}, {}, "invalid host \"::1/x\""},
      {"a:1,b:70000", {}, {}, "address \"b:70000\": invalid port \"70000\" (use 1-65535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    auto r = ParsePoolList(c.given);
    if (c.texts.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.status().message();
    ASSERT_EQ(r->size(), c.texts.size());
    for (size_t i = 0; i < r->size(); i++) {
      EXPECT_EQ((*r)[i].text, c.texts[i]);
      EXPECT_EQ((*r)[i].tls, c.tls[i]);
    }
  }
  auto v6 = ParsePoolList("stratum+ssl://[fe80::1]:7");
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(v6->front().host, "fe80::1");
  EXPECT_EQ(v6->front().port, "7");
}

TEST(PoolAddressTest, HTTPAddressesHostHeaderAndPath) {
  const struct {
    const char* url;
    const char* host;  // null: an error, `path` holds it
    const char* port;
    const char* path;
    const char* hostHeader;
    bool tls;
  } cases[] = {
      {"http://pool.example:8341/work?login=a%20b", "pool.example", "8341", "/work?login=a%20b",
       "pool.example:8341", false},
      {"http://127.0.0.1/submit", "127.0.0.1", "80", "/submit", "127.0.0.1", false},
      {"HTTP://h", "h", "80", "/", "h", false},
      {"http://h:/x#frag", "h", "80", "/x", "h", false},
      {"http://u:p@h:1/x", "h", "1", "/x", "h:1", false},
      {"http://[::1]:9/x", "::1", "9", "/x", "[::1]:9", false},
      {"http://[::1]/x", "::1", "80", "/x", "[::1]", false},
      {"http://h?x=1", "h", "80", "/?x=1", "h", false},
      {"https://h/work", "h", "443", "/work", "h", true},
      {"HTTPS://h:8443", "h", "8443", "/", "h:8443", true},
      {"https://h:443/", "h", "443", "/", "h", true},
      {"h:1/work", nullptr, "", "not an http:// or https:// address", "", false},
      {"ftp://h/", nullptr, "", "unsupported protocol scheme \"ftp\"", "", false},
      {"http:///work", nullptr, "", "no host in address", "", false},
      {"http://h:99999/", nullptr, "", "invalid port \"99999\" (use 1-65535)", "", false},
      {"http://[::1/", nullptr, "", "missing \"]\" in address", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = ParseHTTPURL(c.url);
    ASSERT_EQ(t.ok(), c.host != nullptr) << t.status().message();
    if (!t.ok()) {
      EXPECT_EQ(t.status().message(), c.path);
      continue;
    }
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->hostHeader, c.hostHeader);
    EXPECT_EQ(t->tls, c.tls);
  }
  auto list = ParseHTTPList("http://a:1/, https://b/x");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, (std::vector<std::string>{"http://a:1/", "https://b/x"}));
  EXPECT_EQ(ParseHTTPList("http://a:1,ftp://b").status().message(),
            "address \"ftp://b\": unsupported protocol scheme \"ftp\"");
}

}  // namespace
}  // namespace kortan
