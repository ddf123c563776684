#include <gtest/gtest.h>

#include "serving_fixture.hpp"

namespace {

namespace pb = tovconf::tovconf_pbt;
using pb::errnum;
using tovconf::test::answer;

class server_test : public serving_test {};

TEST_F(server_test, DispatchRulesInTheirOrder) {
  start();
  auto client = connect();
  const std::string token = client.setup_session(100);
  const struct {
    const char* name;
    pb::request request;
    std::optional<std::string> token;
    pb::response expected;
  } cases[] = {
      {"prompt without token", pb::request_prompt{}, std::nullopt, answer(errnum::Success)},
      {"prompt, unknown token", pb::request_prompt{}, "nobody", answer(errnum::Success)},
      {"query without token", pb::request_get_value{.path = {"a"}}, std::nullopt,
       answer(errnum::Fail, "Operation requires session token")},
      {"commit without token", pb::request_commit{}, std::nullopt,
       answer(errnum::Fail, "Operation requires session token")},
      {"commit, unknown token", pb::request_commit{}, "nobody", answer(errnum::Fail)},
      {"rename without token", pb::request_rename{}, std::nullopt,
       answer(errnum::Fail, "Operation requires session token")},
      {"rename", pb::request_rename{}, "any", answer(errnum::Fail, std::nullopt, "Unimplemented")},
      {"query, unknown token", pb::request_exists{.path = {"interfaces"}}, "nobody",
       answer(errnum::Fail)},
      {"session exists", pb::request_session_exists{}, token, answer(errnum::Success, token)},
      {"exists, empty path", pb::request_exists{}, token,
       answer(errnum::Fail, std::nullopt, "Path is empty")},
  };
  for (const auto& c : cases) EXPECT_EQ(client.request(c.request, c.token), c.expected) << c.name;
  const outcome o = stop();
  EXPECT_NE(o.err.find("Unimplemented\n"), std::string::npos) << o.err;
}

}  // namespace

namespace {

TEST_F(server_test, CommitGoesToTheServiceAtItsFixedPath) {
  start_with_commits();
  tovconf::test::test_commitd service(commitd_socket(), tovconf::test::test_commitd::all_succeed);
  auto client = connect();
  const std::string token = client.setup_session(100);
  EXPECT_EQ(client.request(pb::request_set{.path = {"interfaces", "ethernet", "eth1", "description",
                                                    "second"}},
                           token),
            answer(errnum::Success));
  EXPECT_EQ(client.request(pb::request_commit{}, token),
            answer(errnum::Success, "interfaces-ethernet;"));
  ASSERT_EQ(service.received().size(), 1u);
  EXPECT_EQ(service.received()[0].session_id, token);
  EXPECT_EQ(client.request(pb::request_session_changed{}, token), answer(errnum::Fail));
}

}  // namespace
