// The whole system as a user meets it: the real daemon on the example installation, laid out
// as scripts/run.sh lays it out, driven by the real programs. Load, merge, save and commit are
// sent by no program, so those go through the protocol client on the same session.

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generate.hpp"
#include "program_run.hpp"
#include "serving_fixture.hpp"

namespace {

namespace pb = tovconf::tovconf_pbt;
namespace cp = tovconf::tovcall_pbt;
using pb::errnum;
using tovconf::test::answer;
using tovconf::test::run_outcome;
using tovconf::test::test_commitd;

const std::string examples = EXAMPLES_DIR;
const std::string tov_set = std::string(TOVCONF_CLI_DIR) + "/tov_set";
const std::string tov_delete = std::string(TOVCONF_CLI_DIR) + "/tov_delete";
const std::string tov_discard = std::string(TOVCONF_CLI_DIR) + "/tov_discard";
const std::string compat = TOVCONF_CLI_COMPAT;

const run_outcome done{"", "", 0};

run_outcome printed(const std::string& out) {
  return {out, "", 0};
}
run_outcome failed(const std::string& err) {
  return {"", err, 1};
}

// The directory of the test stands in for the device's root, as the temporary directory of
// the run command does: every installed path P lives at the directory followed by P.
class system_test : public serving_test {
 protected:
  void SetUp() override {
    file_test::SetUp();
    if (!can_mount_over_run() || !tovconf::test::private_var_run_allowed())
      GTEST_SKIP() << "this process may not make mount namespaces: the daemon needs the "
                      "test's commit service at /run/tovrane-commitd.sock and the shell's "
                      "tools reach the daemon only at /var/run/tovconfd.sock";
    lay_out_example();
  }

  // The daemon on the example settings, under the test's root; with a directory of the
  // test's own over /run, so only the test's commit service can answer its commits.
  void start_daemon(std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"--base-path", dir_.string()});
    start_with_commits(std::move(more));
  }

  run_outcome tovcli(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tovcli", "--socket", serving_socket});
    return tovconf::test::run_program(TOVCLI, std::move(args), {"USER=tester"});
  }
  run_outcome tovcli(const std::string& token, std::vector<std::string> args) const {
    args.insert(args.begin(), {"--token", token});
    return tovcli(std::move(args));
  }

  // tovcli keys the session by its parent's process id: this test's.
  std::string setup_session() const {
    const run_outcome r = tovcli({"--setup-session"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, std::regex("[0-9a-f]{40}"))) << r.out;
    return r.out;
  }

  // One of the interactive shell's tools on this test's session, in configuration mode
  // unless told otherwise; it reaches the daemon at its fixed socket path.
  run_outcome shell_tool(const std::string& program, std::vector<std::string> args,
                         bool configuration_mode = true) const {
    std::vector<std::string> env = {"SESSION_PID=" + std::to_string(::getpid()), "USER=tester"};
    if (configuration_mode) env.push_back("_QRV_CONFIGURE_SESSION=1");
    return tovconf::test::run_with_var_run(path("var/run"), program, std::move(args),
                                           std::move(env));
  }

  pb::response request(const pb::request& r, const std::string& token) const {
    return connect().request(r, token);
  }

 private:
  void lay_out_example() {
    const std::string settings = read(examples + "/tovconfd.conf");
    const auto under_root = [&](const std::string& key) {
      return path(setting(settings, key).substr(1));
    };
    const std::string config_dir = under_root("config_dir");
    const std::string reftree_dir = under_root("reftree_dir");
    const std::string validators_dir = under_root("program_dir") + "/validators";
    for (const std::string& d : {config_dir, reftree_dir, under_root("session_dir"), validators_dir,
                                 path("run"), path("etc"), path("output")})
      std::filesystem::create_directories(d);
    tovrane1x::generate::interface_definitions_to_cache(
        examples + "/interface-definitions",
        reftree_dir + "/" + setting(settings, "reference_tree"));
    std::filesystem::copy_file(examples + "/config.boot",
                               config_dir + "/" + setting(settings, "primary_config"));
    std::filesystem::copy_file(examples + "/config.fallback",
                               config_dir + "/" + setting(settings, "fallback_config"));
    std::filesystem::copy(examples + "/validators", validators_dir);
    serving_socket = under_root("socket");
    write(settings_file(), rooted(settings));
  }

  // The value of a `key = "text"` line of the example settings.
  static std::string setting(const std::string& settings, const std::string& key) {
    std::smatch m;
    const std::regex line("(^|\n)" + key + "[ \t]*=[ \t]*\"([^\"]*)\"");
    EXPECT_TRUE(std::regex_search(settings, m, line)) << key;
    return m[2];
  }

  // The daemon puts its base path only in front of program_dir, data_dir and socket, so the
  // other directories get the root here.
  std::string rooted(const std::string& settings) const {
    static const std::regex dirs("(^|\n)((config_dir|reftree_dir|session_dir)[ \t]*=[ \t]*\")/");
    return std::regex_replace(settings, dirs, "$1$2" + dir_.string() + "/");
  }
};

TEST_F(system_test, PrintsTheSessionsPendingChanges) {
  start_daemon();
  const std::string token = setup_session();
  EXPECT_EQ(tovcli(token, {"--get-value", "--path", "system host-name"}),
            printed("example-router"));
  EXPECT_EQ(shell_tool(tov_set, {"interfaces", "ethernet", "eth1", "address", "192.0.2.20/24"}),
            done);
  EXPECT_EQ(
      shell_tool(tov_set, {"interfaces", "ethernet", "eth1", "address", "192.0.2.300/24"}),
      failed("[interfaces ethernet eth1 address 192.0.2.300/24]\n\"192.0.2.300/24\" is not an "
             "IPv4 address with a prefix length, such as 192.0.2.1/24\nInvalid value\n\n\n"));
  EXPECT_EQ(shell_tool(tov_set, {"system", "host-name", "lab-router"}), done);
  EXPECT_EQ(shell_tool(tov_delete, {"system", "name-server", "198.51.100.53"}), done);
  EXPECT_EQ(shell_tool(tov_delete, {"system", "name-server", "203.0.113.53"}),
            failed("Non-existent value\n"));
  const std::string diff =
      "[interfaces ethernet]\n"
      "+ eth1 {\n"
      "+     address \"192.0.2.20/24\"\n"
      "+ }\n"
      "[system]\n"
      "- host-name \"example-router\"\n"
      "+ host-name \"lab-router\"\n"
      "- name-server \"198.51.100.53\"\n";
  EXPECT_EQ(shell_tool(compat, {"showCfg"}), printed(diff + "\n"));
  EXPECT_EQ(tovcli(token, {"--show-config"}), printed(diff));
  EXPECT_EQ(tovcli(token, {"--get-value", "--path", "system host-name"}), printed("lab-router"));
  EXPECT_EQ(tovcli(token, {"--get-values", "--path", "system name-server"}),
            printed("'192.0.2.53'"));
  EXPECT_EQ(shell_tool(compat, {"sessionChanged"}), done);

  EXPECT_EQ(shell_tool(tov_discard, {}), done);
  EXPECT_EQ(shell_tool(compat, {"showCfg"}), done);
  EXPECT_EQ(shell_tool(compat, {"sessionChanged"}), failed(""));

  // Outside configuration mode the tool tears the session down after its step.
  EXPECT_EQ(shell_tool(tov_set, {"system", "host-name", "lab-router"}, false), done);
  EXPECT_EQ(tovcli(token, {"--get-value", "--path", "system host-name"}), failed("\n"));
}

std::string prompt(const std::string& level) {
  const std::string edit = level.empty() ? "[edit]" : "[edit " + level + "]";
  return "export PS1='" + edit + "\\n\\u@\\H${VRF:+(vrf:$VRF)}${NETNS:+(ns:$NETNS)}# ';\n";
}

TEST_F(system_test, WalksEditLevels) {
  start_daemon();
  const std::string token = setup_session();
  EXPECT_EQ(shell_tool(compat, {"editLevelAtRoot"}), done);
  EXPECT_EQ(shell_tool(compat, {"getEditLevelStr"}), done);
  // Entering an interface that does not exist yet creates it.
  EXPECT_EQ(shell_tool(compat, {"getEditEnv", "interfaces", "ethernet", "eth1"}),
            printed(prompt("interfaces ethernet eth1")));
  EXPECT_EQ(shell_tool(compat, {"getEditLevelStr"}), printed("interfaces ethernet eth1\n"));
  EXPECT_EQ(shell_tool(compat, {"editLevelAtRoot"}), failed(""));
  EXPECT_EQ(shell_tool(compat, {"getEditEnv", "address"}),
            failed("Configuration path [interfaces ethernet eth1 address] requires a value\n"));
  // Set, delete and show take their path from the edit level, the queries from the top.
  EXPECT_EQ(shell_tool(tov_set, {"address", "192.0.2.20/24"}), done);
  EXPECT_EQ(shell_tool(tov_set, {"description", "Lab port"}), done);
  EXPECT_EQ(shell_tool(tov_set, {"disable"}), done);
  EXPECT_EQ(shell_tool(tov_delete, {"disable"}), done);
  EXPECT_EQ(shell_tool(compat, {"showCfg"}),
            printed("[eth1]\n+ address \"192.0.2.20/24\"\n+ description \"Lab port\"\n\n"));
  EXPECT_EQ(tovcli(token, {"--get-value", "--path", "interfaces ethernet eth1 description"}),
            printed("Lab port"));
  // Up from an interface goes past its tag node; at the top it stays there.
  EXPECT_EQ(shell_tool(compat, {"getEditUpEnv"}), printed(prompt("interfaces")));
  EXPECT_EQ(shell_tool(compat, {"getEditUpEnv"}), printed(prompt("")));
  EXPECT_EQ(shell_tool(compat, {"getEditUpEnv"}), printed(prompt("")));
  EXPECT_EQ(shell_tool(compat, {"getEditEnv", "system"}), printed(prompt("system")));
  EXPECT_EQ(shell_tool(compat, {"getEditResetEnv"}), printed(prompt("")));
  EXPECT_EQ(shell_tool(compat, {"editLevelAtRoot"}), done);
}

TEST_F(system_test, LoadsAndMergesFiles) {
  start_daemon();
  const std::string token = setup_session();
  write(path("lab.conf"), "system {\n    host-name lab-router\n}\n");
  write(path("eth1.conf"),
        "interfaces {\n    ethernet eth1 {\n        address 192.0.2.20/24\n    }\n}\n"
        "system {\n    host-name eth1-router\n}\n");
  EXPECT_EQ(request(pb::request_load{.location = path("lab.conf")}, token),
            answer(errnum::Success));
  const std::string loaded =
      "- interfaces {\n"
      "-     ethernet eth0 {\n"
      "-         address \"192.0.2.10/24\"\n"
      "-         description \"Uplink to the lab switch\"\n"
      "-     }\n"
      "- }\n"
      "[system]\n"
      "- host-name \"example-router\"\n"
      "+ host-name \"lab-router\"\n"
      "- name-server \"192.0.2.53\"\n"
      "- name-server \"198.51.100.53\"\n";
  EXPECT_EQ(tovcli(token, {"--show-config"}), printed(loaded));

  // Files the daemon refuses leave the session as it was.
  write(path("bad-address.conf"),
        "interfaces {\n    ethernet eth1 {\n        address 192.0.2.300/24\n    }\n}\n");
  write(path("bad-syntax.conf"), "system {\n    host-name lab-router\n");
  const struct {
    std::string file;
    std::string error;
  } refused[] = {
      {"missing.conf",
       "Error loading config: " + path("missing.conf") + ": No such file or directory"},
      {"bad-address.conf",
       "[interfaces ethernet eth1 address 192.0.2.300/24]\n\"192.0.2.300/24\" is not an IPv4 "
       "address with a prefix length, such as 192.0.2.1/24\nInvalid value\n\n"},
      {"bad-syntax.conf", "Error loading config: Parse error: Invalid syntax. line 3 pos 1\n"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.file);
    EXPECT_EQ(request(pb::request_load{.location = path(r.file)}, token),
              answer(errnum::Fail, std::nullopt, r.error));
    EXPECT_EQ(request(pb::request_merge{.location = path(r.file)}, token),
              answer(errnum::Fail, std::nullopt, r.error));
  }
  EXPECT_EQ(tovcli(token, {"--show-config"}), printed(loaded));

  // Merging keeps the session's own values where both have one, unless destructive.
  EXPECT_EQ(request(pb::request_merge{.location = path("eth1.conf")}, token),
            answer(errnum::Success));
  EXPECT_EQ(tovcli(token, {"--get-value", "--path", "system host-name"}), printed("lab-router"));
  EXPECT_EQ(tovcli(token, {"--list-children", "--path", "interfaces ethernet"}), printed("'eth1'"));
  EXPECT_EQ(request(pb::request_merge{.location = path("eth1.conf"), .destructive = true}, token),
            answer(errnum::Success));
  EXPECT_EQ(tovcli(token, {"--get-value", "--path", "system host-name"}), printed("eth1-router"));
  EXPECT_EQ(shell_tool(compat, {"showCfg", "system"}),
            printed("[system]\n"
                    "- host-name \"example-router\"\n"
                    "+ host-name \"eth1-router\"\n"
                    "- name-server \"192.0.2.53\"\n"
                    "- name-server \"198.51.100.53\"\n\n"));
}

// The calls the commit service gets, by script and tag value.
std::vector<std::string> calls_of(const cp::commit& c) {
  std::vector<std::string> calls;
  for (const cp::call& call : c.calls)
    calls.push_back(call.script_name + " " + call.tag_value.value_or("-"));
  return calls;
}

TEST_F(system_test, CommitsSavesAndFindsTheCommitAfterARestart) {
  start_daemon();
  test_commitd service(commitd_socket(), test_commitd::all_succeed);
  const std::string token = setup_session();
  EXPECT_EQ(shell_tool(tov_set, {"system", "host-name", "lab-router"}), done);
  EXPECT_EQ(shell_tool(tov_set, {"interfaces", "ethernet", "eth1", "address", "192.0.2.20/24"}),
            done);
  EXPECT_EQ(shell_tool(tov_delete, {"system", "name-server", "198.51.100.53"}), done);
  // Deletions first, by descending priority; a changed host name is a deletion and an addition.
  EXPECT_EQ(request(pb::request_commit{}, token),
            answer(errnum::Success,
                   "system-name-server;system-host-name;system-host-name;interfaces-ethernet;"));
  ASSERT_EQ(service.received().size(), 1u);
  EXPECT_EQ(calls_of(service.received()[0]),
            (std::vector<std::string>{"system-name-server -", "system-host-name -",
                                      "system-host-name -", "interfaces-ethernet eth1"}));
  EXPECT_EQ(shell_tool(compat, {"showCfg"}), done);
  EXPECT_EQ(shell_tool(compat, {"sessionChanged"}), failed(""));

  const std::string committed =
      "interfaces {\n"
      "    ethernet eth0 {\n"
      "        address \"192.0.2.10/24\"\n"
      "        description \"Uplink to the lab switch\"\n"
      "    }\n"
      "    ethernet eth1 {\n"
      "        address \"192.0.2.20/24\"\n"
      "    }\n"
      "}\n"
      "system {\n"
      "    host-name \"lab-router\"\n"
      "    name-server \"192.0.2.53\"\n"
      "}\n";
  EXPECT_EQ(request(pb::request_save{.location = path("saved.conf")}, token),
            answer(errnum::Success));
  EXPECT_EQ(read(path("saved.conf")), committed);
  EXPECT_EQ(mode_of(path("saved.conf")), 0664u);
  EXPECT_EQ(request(pb::request_load{.location = path("saved.conf")}, token),
            answer(errnum::Success));
  EXPECT_EQ(shell_tool(compat, {"sessionChanged"}), failed(""));

  // Restarted on its running-configuration cache, the daemon has the commit; restarted on
  // the boot configuration, it has not.
  stop();
  start_daemon({"--reload-active-config"});
  const std::string reloaded = setup_session();
  EXPECT_EQ(tovcli(reloaded, {"--get-value", "--path", "system host-name"}), printed("lab-router"));
  EXPECT_EQ(tovcli(reloaded, {"--get-values", "--path", "system name-server"}),
            printed("'192.0.2.53'"));
  EXPECT_EQ(tovcli(reloaded, {"--list-children", "--path", "interfaces ethernet"}),
            printed("'eth0' 'eth1'"));
  stop();
  start_daemon();
  EXPECT_EQ(tovcli(setup_session(), {"--get-value", "--path", "system host-name"}),
            printed("example-router"));
}

TEST_F(system_test, CommitWithoutACommitServiceFailsAndKeepsTheChanges) {
  start_daemon();
  const std::string token = setup_session();
  EXPECT_EQ(shell_tool(tov_set, {"system", "host-name", "lab-router"}), done);
  EXPECT_EQ(request(pb::request_commit{}, token),
            answer(errnum::Fail, std::nullopt, "No such file or directory"));
  EXPECT_EQ(shell_tool(compat, {"showCfg"}),
            printed("[system]\n- host-name \"example-router\"\n+ host-name \"lab-router\"\n\n"));
}

}  // namespace
