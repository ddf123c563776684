// The performance table: each figure of the configuration service as a ratio to an anchor,
// the obvious alternative measured in the same process, in alternation with it.
//
//   anchor_table [--runs N] [--rows ID,ID...]   the table, medians over N fresh processes
//
// The other modes are the processes that the table starts: --one-run (one process's ratios),
// --peak-memory FILE (a clean process loading one file) and --echo-server SOCKET.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config_file.hpp"
#include "corpus.hpp"
#include "interleaved.hpp"
#include "internal.hpp"
#include "libprotobuf_anchor.hpp"
#include "messages.hpp"
#include "served.hpp"

namespace {

using tovrane1x::internal::I_config;
namespace pb = tovconf::tovconf_pbt;

// How a row's two measurements make its figure.
enum class row_kind {
  Time_ratio,    // figure time / anchor time; the anchor shown as a time per call
  Memory_ratio,  // bytes / bytes; the anchor shown as a size
  // The measured ratio is inverted for this kind, so a higher figure is better here and a lower
  // one is better for the other two.
  Rate_ratio,    // anchor time / figure time, so round trips per second over the anchor's
};

// ---------------------------------------------------------------------------------------------
// One process's measurements, printed as "id <tab> ratio <tab> anchor" lines (the anchor in
// seconds per call or in bytes), and "info <tab> text" lines about the data.

struct measurement {
  // Already in the form its row shows: round_trips inverts it before returning, and nothing later
  // converts it.
  double ratio;
  // Seconds per call, or bytes for a Memory_ratio row; shown_anchor picks the unit from the row's
  // kind.
  double anchor;
};

// A size of this process from /proc/self/status (VmRSS, the resident size now; VmHWM, its
// peak), in bytes.
std::size_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The key must stand at the start of the line and be followed by a colon. The number is read
  // past leading blanks and up to the unit, which is kB: "VmRSS:  2048 kB" gives 2048 * 1024 =
  // 2097152.
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1)) * 1024;
  throw std::runtime_error("no " + key + " in /proc/self/status");
}

// The growth of the peak resident size over what the process held before loading the file.
int peak_memory_of_loading(const std::string& file) {
  // Must be read before loading. Subtracting it leaves out what the program and its libraries hold
  // anyway.
  const std::size_t before = status_bytes("VmRSS");
  const auto tree = tovrane1x::config_file::load_config(file);
  if (!tree) throw std::runtime_error(tree.error());
  // The peak does not fall when memory is freed, so it includes temporary buffers of the load.
  // This number is all the process prints, because peak_memory converts the output with stod.
  std::printf("%zu\n", status_bytes("VmHWM") - before);
  return 0;
}

// The curly file of the interfaces configuration and its cache file.
struct config_files {
  // Declared before the file names, which are initialised from it.
  bench::temporary_directory dir{"anchor-table"};
  std::string config_file = dir.file("config.boot");
  std::string cache_file = dir.file("running.cache");
  std::string cache_text;
  std::size_t config_size;

  config_files() {
    const std::string text = bench::interfaces_config();
    config_size = text.size();
    std::ofstream(config_file, std::ios::binary) << text;
    // The cache comes from loading the curly file, so load_config and its JSON anchor work on the
    // same tree.
    I_config::write_internal(*tovrane1x::config_file::load_config(config_file), cache_file);
    cache_text = bench::read_file(cache_file);
    // One tab after "info" makes two fields, by which table() tells this line from a measurement
    // with three.
    std::printf(
        "info\tThe configuration: %zu lines, %.2f MB of curly text, %.1f MB of cache JSON\n",
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
        static_cast<double>(config_size) / 1e6, static_cast<double>(cache_text.size()) / 1e6);
  }
};

// The anchor of two rows. A parse error throws, since the time of a parse that stopped early would
// make the ratio meaningless.
void parse_json(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  if (doc.HasParseError()) throw std::runtime_error("the cache JSON does not parse");
  benchmark::DoNotOptimize(doc);
}

// What the rows measure on, each made when a row first needs it.
class data {
 public:
  const config_files& files() {
    if (!files_) files_ = std::make_unique<config_files>();
    return *files_;
  }
  const bench::daemon_installation& daemon() {
    if (!daemon_) daemon_ = std::make_unique<bench::daemon_installation>(bench::login_config());
    return *daemon_;
  }
  const bench::echo_server& echo() {
    if (!echo_) echo_ = std::make_unique<bench::echo_server>(echo_dir_.file("echo.sock"));
    return *echo_;
  }

 private:
  std::unique_ptr<config_files> files_;
  std::unique_ptr<bench::daemon_installation> daemon_;
  // Declared before echo_ and so destroyed after it: the server object goes first, then the
  // directory that holds its socket.
  bench::temporary_directory echo_dir_{"anchor-table-echo"};
  std::unique_ptr<bench::echo_server> echo_;
};

// Both functions are timed in alternating rounds, so that a slow phase of the machine falls on
// both. The ratio is figure time over anchor time.
measurement compare(const std::function<void()>& figure, const std::function<void()>& anchor) {
  const bench::compared c = bench::interleaved(figure, anchor);
  return {c.ratio, c.anchor_seconds};
}

// Run before timing, so that a codec cannot look fast by producing or reading something else than
// libprotobuf does.
template <class T>
void check_agreement(const std::string& name, const T& value) {
  const std::string difference = bench::disagreement(value);
  if (!difference.empty())
    throw std::runtime_error("the codecs disagree on the " + name + ": " + difference);
}

measurement encode_set(data&) {
  const pb::request_envelope value = bench::set_request();
  check_agreement("Set request", value);
  // Converted once outside the timing; only the serialisation is compared.
  const auto message = bench::to_libprotobuf(value);
  return compare([&] { benchmark::DoNotOptimize(bench::encoded(value)); },
                 [&] {
                   // A new string for each call, as bench::encoded also returns a new one, so both
                   // sides pay for their output buffer.
                   std::string bytes;
                   message.SerializeToString(&bytes);
                   benchmark::DoNotOptimize(bytes);
                 });
}

measurement decode_commit(data&) {
  const tovconf::tovcall_pbt::commit value = bench::commit_with_calls(1000);
  check_agreement("commit", value);
  const std::string bytes = bench::encoded(value);
  // Kept across calls so that libprotobuf can reuse the memory of earlier parses, which makes it a
  // harder anchor; the figure decodes into a new object each time.
  anchor::tovcall_pbt::commit reused;
  return compare(
      [&] {
        tovconf::pbrt::decoder d(bytes);
        benchmark::DoNotOptimize(tovconf::pbrt::decode<tovconf::tovcall_pbt::commit>(d));
      },
      [&] {
        if (!reused.ParseFromString(bytes)) throw std::runtime_error("libprotobuf refused");
        benchmark::DoNotOptimize(reused);
      });
}

// Uid of the user that change number 9999 touches in a session with 10,000 changes, so the query
// meets a changed value there and the original one in the session without changes.
const tovrane1x::util::path queried_uid = {"system", "login", "user", "u9999", "uid"};

measurement session_query(data&) {
  namespace session = tovconf::session;
  // Both sessions are made from this one world and queried with it, so the pending changes are the
  // only difference between figure and anchor.
  const tovconf::world w = bench::login_world();
  const std::string text = bench::login_config();
  std::printf("info\tThe session's and the daemon's configuration: %zu lines\n",
              static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  const session::session_data none = session::make(w, "bench", "", "bench", 1);
  const session::session_data pending = bench::session_with_changes(w, 10000);
  return compare([&] { benchmark::DoNotOptimize(session::get_value(w, pending, queried_uid)); },
                 [&] { benchmark::DoNotOptimize(session::get_value(w, none, queried_uid)); });
}

std::string envelope_bytes(std::optional<std::string> token, pb::request request) {
  return bench::encoded(pb::request_envelope{std::move(token), std::move(request)});
}

pb::response decoded_response(const std::string& payload) {
  tovconf::pbrt::decoder d(payload);
  return pb::decode_pb_response(d);
}

using connections = std::vector<std::unique_ptr<bench::framed_connection>>;

connections connect(const std::string& socket, int clients) {
  connections out;
  for (int i = 0; i < clients; ++i)
    out.push_back(std::make_unique<bench::framed_connection>(socket));
  return out;
}

// A shallow path: the round trips measure the serving, not a search among 20,000 siblings.
const tovrane1x::util::path served_path = {"system", "host-name"};

// For each daemon connection a session of its own, and the Get_value request of the session.
std::vector<std::string> get_value_requests(connections& daemon) {
  // Requests and connections share their index: request i carries the token of the session that
  // was set up over connection i.
  std::vector<std::string> requests;
  for (std::size_t i = 0; i < daemon.size(); ++i) {
    // The session does not exist yet, so this request goes without a token; the answer's output is
    // the token for the requests that follow.
    const pb::response setup = decoded_response(daemon[i]->round_trip(envelope_bytes(
        std::nullopt, pb::request_setup_session{.client_pid = static_cast<std::int32_t>(1000 + i),
                                                .client_application = "bench",
                                                .client_user = "bench"})));
    if (setup.status != pb::errnum::Success || !setup.output)
      throw std::runtime_error("the daemon set up no session");
    requests.push_back(envelope_bytes(setup.output, pb::request_get_value{.path = served_path}));
    // Sends each request once before timing. The expected "r1" is the host-name in login_config,
    // so a daemon that answers with an error or another value stops the row.
    const pb::response answer = decoded_response(daemon[i]->round_trip(requests.back()));
    if (answer.status != pb::errnum::Success || answer.output != "r1")
      throw std::runtime_error("the daemon answered Get_value with " + pb::pp_response(answer));
  }
  return requests;
}

// Round trips per call of the measurement: one for a single client, a batch for many, so that
// starting their threads weighs little.
measurement round_trips(const bench::daemon_installation& daemon, const bench::echo_server& echo,
                        int clients) {
  connections to_daemon = connect(daemon.socket(), clients);
  connections to_echo = connect(echo.socket(), clients);
  // Made before measuring, so the timed part holds no session setup. The echo server gets the same
  // bytes, which keeps the request sizes equal.
  const std::vector<std::string> requests = get_value_requests(to_daemon);
  const int times = clients == 1 ? 1 : 200;
  const measurement m = compare([&] { bench::round_trips(to_daemon, requests, times); },
                                [&] { bench::round_trips(to_echo, requests, times); });
  // Turns times into rates: if the daemon takes 1.6 times as long as the echo server, the figure
  // is 1 / 1.6 = 0.625. The anchor is divided by all round trips of a call, so 0.064 s for 16
  // clients with 200 each gives 20 us.
  return {1 / m.ratio, m.anchor / (times * clients)};
}

measurement load_config(data& d) {
  const config_files& c = d.files();
  return compare(
      [&] { benchmark::DoNotOptimize(tovrane1x::config_file::load_config(c.config_file)); },
      [&] { parse_json(c.cache_text); });
}

measurement read_internal(data& d) {
  const config_files& c = d.files();
  // Unlike in load_config, the anchor also reads the file in each call, because read_internal
  // starts from a file name too.
  return compare([&] { benchmark::DoNotOptimize(I_config::read_internal(c.cache_file)); },
                 [&] { parse_json(bench::read_file(c.cache_file)); });
}

measurement peak_memory(data& d) {
  const config_files& c = d.files();
  // Measured in a process of its own, since the peak of this one already includes whatever earlier
  // rows have loaded.
  const double peak =
      std::stod(bench::run_this_program({"--peak-memory", c.config_file}, c.dir.path().string()));
  const auto size = static_cast<double>(c.config_size);
  // The text size is both the divisor and the anchor shown: a peak of 19 MB for 4.75 MB of text
  // gives 4.
  return {peak / size, size};
}

measurement one_client(data& d) {
  return round_trips(d.daemon(), d.echo(), 1);
}
measurement sixteen_clients(data& d) {
  return round_trips(d.daemon(), d.echo(), 16);
}

struct row {
  // Used in --rows, in the lines that one_run prints and as the key in table(), so it must be
  // unique and free of commas and tabs.
  std::string id;
  std::string figure;
  // Text for the table only; no code compares the ratio with it.
  std::string target;
  row_kind kind;
  measurement (*measure)(data&);
};

const std::vector<row>& rows() {
  // The order here is the order of the printed table and of a run without --rows. The ids in a
  // --rows list change the order of measuring, not that of printing.
  static const std::vector<row> all = {
      {"load_config", "`load_config` / RapidJSON DOM parse of the same tree's cache JSON", "1.3x",
       row_kind::Time_ratio, load_config},
      {"read_internal", "`read_internal` / RapidJSON reading and parsing the same file", "1.2x",
       row_kind::Time_ratio, read_internal},
      {"peak_memory", "peak resident memory after `load_config` / curly text size", "5x",
       row_kind::Memory_ratio, peak_memory},
      {"encode_set", "encode of a request_envelope with Set / libprotobuf SerializeToString",
       "< 0.8x", row_kind::Time_ratio, encode_set},
      {"decode_commit",
       "decode of a commit with 1,000 calls / libprotobuf ParseFromString into a reused message",
       "< 1x", row_kind::Time_ratio, decode_commit},
      {"session_query", "`Get_value` on a session with 10,000 pending changes / the same with none",
       "< 2x", row_kind::Time_ratio, session_query},
      {"round_trip_1",
       "`Get_value` round trips through the daemon / a bare framed echo server, one client",
       "> 0.5", row_kind::Rate_ratio, one_client},
      {"round_trip_16",
       "`Get_value` round trips through the daemon / a bare framed echo server, 16 clients",
       "> 0.5", row_kind::Rate_ratio, sixteen_clients},
  };
  return all;
}

const row* find_row(const std::string& id) {
  for (const row& r : rows())
    if (r.id == id) return &r;
  // A null result is how callers learn of an unknown id: main answers with the usage text, one_run
  // throws.
  return nullptr;
}

int one_run(const std::vector<std::string>& ids) {
  data d;
  for (const std::string& id : ids) {
    const row* r = find_row(id);
    if (!r) throw std::runtime_error("no row " + id);
    const measurement m = r->measure(d);
    // Seventeen significant digits let the parent process read back exactly the same double.
    std::printf("%s\t%.17g\t%.17g\n", id.c_str(), m.ratio, m.anchor);
    // Output to a pipe is buffered, so each row is pushed out before the next one, which may start
    // other processes, begins.
    std::fflush(stdout);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The table over several processes

std::vector<std::string> split(const std::string& text, char separator) {
  // An empty text gives no parts and a separator at the end adds none, so the last newline of a
  // run's output makes no extra line. Two separators in a row give an empty part.
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::string join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  // A separator is added only when something precedes it, so split(join(ids, ','), ',') restores
  // the ids handed to the child process.
  for (const std::string& p : parts) out += (out.empty() ? "" : std::string(1, separator)) + p;
  return out;
}

std::string shown_anchor(row_kind kind, double anchor) {
  char text[64];
  if (kind == row_kind::Memory_ratio) {
    std::snprintf(text, sizeof text, "%.2f MB", anchor / 1e6);
  } else {
    // The thresholds here and in the next line must match, or number and unit would disagree:
    // 2.5e-6 s is at least 1e-6, so it is scaled by 1e6 and shown as 2.5 us.
    const char* unit = anchor >= 1e-3 ? "ms" : anchor >= 1e-6 ? "us" : "ns";
    const double scaled = anchor * (anchor >= 1e-3 ? 1e3 : anchor >= 1e-6 ? 1e6 : 1e9);
    std::snprintf(text, sizeof text, "%.3g %s%s", scaled, unit,
                  kind == row_kind::Rate_ratio ? " a round trip" : "");
  }
  return text;
}

std::string shown_ratio(row_kind kind, double ratio) {
  char text[32];
  // Time and memory ratios read as multiples, such as 1.25x; a ratio of rates is shown as a bare
  // number, like its target.
  std::snprintf(text, sizeof text, kind == row_kind::Rate_ratio ? "%.2f" : "%.2fx", ratio);
  return text;
}

int table(int runs, const std::vector<std::string>& ids) {
  // Both maps are keyed by row id and filled together, one entry for each run, so their lists have
  // equal length and the medians printed later cover the same runs.
  std::map<std::string, std::vector<double>> ratios, anchors;
  std::vector<std::string> info;
  bench::temporary_directory scratch("anchor-table-runs");
  for (int run = 1; run <= runs; ++run) {
    std::fprintf(stderr, "anchor_table: run %d of %d\n", run, runs);
    // Each run measures all requested rows in a new process, so memory layout and other effects of
    // one process do not colour every sample.
    const std::string output =
        bench::run_this_program({"--one-run", join(ids, ',')}, scratch.path().string());
    for (const std::string& line : split(output, '\n')) {
      const std::vector<std::string> fields = split(line, '\t');
      // Every run repeats the same information about the data, so only the first run's lines are
      // kept.
      if (fields.size() == 2 && fields[0] == "info" && run == 1) info.push_back(fields[1]);
      // Skips the info lines and anything else that is not an id, a ratio and an anchor.
      if (fields.size() != 3) continue;
      ratios[fields[0]].push_back(std::stod(fields[1]));
      anchors[fields[0]].push_back(std::stod(fields[2]));
    }
  }
  std::printf("Medians of %d runs, each run a fresh process comparing in interleaved rounds.\n",
              runs);
  for (const std::string& line : info) std::printf("%s.\n", line.c_str());
  std::printf("\n");
  std::printf("| figure / anchor | ratio | target | anchor alone |\n| --- | --- | --- | --- |\n");
  for (const row& r : rows()) {
    // Rows left out by --rows have no samples, and the check keeps operator[] from making an empty
    // list whose median would be asked for.
    if (!ratios.count(r.id)) continue;
    std::printf("| %s | %s | %s | %s |\n", r.figure.c_str(),
                shown_ratio(r.kind, bench::median(ratios[r.id])).c_str(), r.target.c_str(),
                shown_anchor(r.kind, bench::median(anchors[r.id])).c_str());
  }
  std::printf(
      "\nTimes are per call. Peak memory: in a fresh process, how far the peak resident size "
      "grows\nfrom just before `load_config`. Round trips: the rate through the daemon over the "
      "rate\nthrough the echo server, the anchor's time a round trip of all clients together.\n");
  return 0;
}

std::vector<std::string> all_ids() {
  std::vector<std::string> ids;
  for (const row& r : rows()) ids.push_back(r.id);
  return ids;
}

// The ids come from rows(), so a new row shows up here by itself. Status 2 marks a wrong call,
// while failures during a run end with 1.
int usage() {
  std::fprintf(stderr, "usage: anchor_table [--runs N] [--rows ID,ID...]\nrows:");
  for (const row& r : rows()) std::fprintf(stderr, " %s", r.id.c_str());
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    // The modes for child processes are tested first and need exactly one argument after the
    // option; otherwise the words fall through to the option loop, which rejects them.
    if (args.size() == 2 && args[0] == "--one-run") return one_run(split(args[1], ','));
    if (args.size() == 2 && args[0] == "--peak-memory") return peak_memory_of_loading(args[1]);
    if (args.size() == 2 && args[0] == "--echo-server") {
      bench::serve_echo(args[1]);
      return 0;
    }
    int runs = 5;
    std::vector<std::string> ids = all_ids();
    // Takes options in pairs. The bound stops before a last option without a value, and the check
    // for an even count after the loop then refuses it.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
      if (args[i] == "--runs")
        runs = std::stoi(args[i + 1]);
      else if (args[i] == "--rows")
        ids = split(args[i + 1], ',');
      else
        return usage();
    }
    if (args.size() % 2 != 0 || runs < 1) return usage();
    // Unknown ids are refused here, before any process is started, rather than by an exception in
    // the first run.
    for (const std::string& id : ids)
      if (!find_row(id)) return usage();
    return table(runs, ids);
  } catch (const std::exception& e) {
    // Errors from all modes end here, including a --runs value that stoi cannot read. The message
    // goes to stderr, so it does not mix with the results on stdout.
    std::fprintf(stderr, "anchor_table: %s\n", e.what());
    return 1;
  }
}
