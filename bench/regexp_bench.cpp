// Compile and match of typical bus patterns, with this library's engine,
// PCRE2's interpreter, PCRE2's JIT and std::regex on the same patterns and
// subjects, in one run. Each match reads the captured groups the way the
// bus does (start and length of each group).
//
// Three sets of matches: the bus-typical patterns on 60 to 200-byte
// messages; the same patterns on messages of the bus's longest size (4095
// bytes); and patterns that keep a choice open for every character, on
// 4095-byte subjects (std::regex recurses per character there and is left
// out). Before the benchmarks the program prints, for the long messages,
// the work each match spends as a fraction of the per-match budget; after
// them, the ratio of this engine's time to PCRE2's (medians when run with
// repetitions).
//
//   bench_regexp --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "regexp/Regexp.h"

#if defined(ZARN_BENCH_PCRE2)
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif

namespace {

constexpr size_t kLongest = 4095;

struct Workload {
  std::string name;
  std::string pattern;
  std::string subject;
  bool matches;
  bool busTypical;  // an ordinary bus pattern
  bool withStdRegex;
};

std::string FillTo(std::string head, const std::string& filler, const std::string& tail) {
  while (head.size() + tail.size() < kLongest) head += filler;
  head.resize(kLongest - tail.size());
  return head + tail;
}

std::vector<Workload> MakeWorkloads() {
  const std::string traffic =
      "traffic update A12 northbound between junctions 4 and 5 congestion moderate speed 42 "
      "lane 3 closed until 18:00";
  const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do ";
  std::vector<Workload> w = {
      {"traffic", "^traffic update (.*) (.*)", traffic, true, true, true},
      {"vantro", "vantro appli=(.*) string=(.*)",
       "vantro appli=Notepad string=-h -i /r Hello there, this line of keys goes to the window "
       "{ENTER}",
       true, true, true},
      {"literal", "position report",
       "fleet status: vehicle 1182 on route 7, stop 14 of 22, doors closed, position report "
       "follows at next stop",
       true, true, true},
      {"anchored_fail", "^[0-9]+ alarm (.*)", traffic, false, true, true},
      {"set_plus", "([a-z]+)=([0-9]+)",
       "sensor status report for the north hall: unit alpha reports TEMP READY and humidity=45 "
       "pressure=1013 at 12:00:07",
       true, true, true},
  };
  for (size_t i = 0, n = w.size(); i < n; ++i) {
    Workload l = w[i];
    l.name += "_4095";
    if (l.name == "literal_4095")
      l.subject = FillTo("fleet status: ", words, " position report follows");
    else if (l.name == "set_plus_4095")
      l.subject = FillTo("sensor status report: ", "UNIT ALPHA 12:00:07 READY ", " humidity=45");
    else if (l.name == "vantro_4095")
      l.subject = FillTo("vantro appli=Notepad string=", words, "{ENTER}");
    else
      l.subject = FillTo("traffic update ", words, " end");
    w.push_back(l);
  }
  auto repeat = [](const std::string& unit, const std::string& tail) {
    return FillTo("", unit, tail);
  };
  const Workload depth[] = {
      {"depth_alt_star", "(a|b)*", repeat("ab", ""), true, false, false},
      {"depth_alt3_anchored", "^(a|b|c)*$", repeat("abc", ""), true, false, false},
      {"depth_any_group_x", "(.)*x", repeat("yz", "x"), true, false, false},
      {"depth_alt_plus_anchored", "^(x|y|z)+$", repeat("xyzzy", ""), true, false, false},
      {"depth_pairs_star", "(ab|cd)*", repeat("abcd", ""), true, false, false},
  };
  for (const auto& d : depth) w.push_back(d);
  return w;
}

const std::vector<Workload>& Workloads() {
  static const std::vector<Workload> w = MakeWorkloads();
  return w;
}

// The bus's reading of groups: start and length of each, no copies.
size_t ReadZarnGroups(const RegexpMatch& m) {
  size_t total = 0;
  const int count = m.GetGroupCount();
  for (int j = 1; j <= count; ++j) {
    const char* start = m.GetGroupStart(j);
    benchmark::DoNotOptimize(start);
    total += static_cast<size_t>(m.GetGroupLength(j));
  }
  return total;
}

void ZarnCompile(benchmark::State& state, const Workload* w) {
  for (auto _ : state) {
    Regexp r(w->pattern.c_str(), false);
    benchmark::DoNotOptimize(r.IsCompiled());
  }
}

void ZarnMatch(benchmark::State& state, const Workload* w) {
  const Regexp r(w->pattern.c_str(), false);
  RegexpMatch m;
  long budget = Regexp::kWorkBudget;
  if (!r.IsCompiled()) return state.SkipWithError("does not compile");
  if (r.Match(w->subject.c_str(), m, budget) != w->matches)
    return state.SkipWithError("wrong result");
  const char* subject = w->subject.c_str();
  for (auto _ : state) {
    budget = Regexp::kWorkBudget;
    const bool matched = r.Match(subject, m, budget);
    benchmark::DoNotOptimize(matched);
    if (matched) benchmark::DoNotOptimize(ReadZarnGroups(m));
  }
}

#if defined(ZARN_BENCH_PCRE2)
// DOTALL and DOLLAR_ENDONLY give . and $ the meaning they have here.
constexpr uint32_t kPcreOptions = PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY;

pcre2_code* PcreCompile(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), PCRE2_ZERO_TERMINATED,
                       kPcreOptions, &error, &offset, nullptr);
}

void PcreCompileBench(benchmark::State& state, const Workload* w) {
  for (auto _ : state) {
    pcre2_code* code = PcreCompile(w->pattern);
    benchmark::DoNotOptimize(code);
    pcre2_code_free(code);
  }
}

void PcreMatch(benchmark::State& state, const Workload* w, bool jit) {
  pcre2_code* code = PcreCompile(w->pattern);
  if (code == nullptr) return state.SkipWithError("does not compile");
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* stack = nullptr;
  uint32_t options = 0;
  if (jit) {
    if (pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) {
      pcre2_match_context_free(context);
      pcre2_code_free(code);
      return state.SkipWithError("JIT compile failed");
    }
    // Room for the depth cases; the default 32 KiB is too small for them.
    stack = pcre2_jit_stack_create(32 * 1024, 64 * 1024 * 1024, nullptr);
    pcre2_jit_stack_assign(context, nullptr, stack);
  } else {
    options = PCRE2_NO_JIT;
  }
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  const char* text = w->subject.c_str();
  auto subject = reinterpret_cast<PCRE2_SPTR>(text);
  if ((pcre2_match(code, subject, std::strlen(text), 0, options, data, context) > 0) !=
      w->matches) {
    state.SkipWithError("wrong result");
  } else {
    for (auto _ : state) {
      // The subject's length is part of the work, as the bus has a C string.
      const int rc = pcre2_match(code, subject, std::strlen(text), 0, options, data, context);
      benchmark::DoNotOptimize(rc);
      if (rc > 0) {
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
        size_t total = 0;
        for (int j = 1; j < rc; ++j) total += ovector[2 * j + 1] - ovector[2 * j];
        benchmark::DoNotOptimize(total);
      }
    }
  }
  pcre2_match_data_free(data);
  if (stack != nullptr) pcre2_jit_stack_free(stack);
  pcre2_match_context_free(context);
  pcre2_code_free(code);
}

void PcreInterpreted(benchmark::State& state, const Workload* w) { PcreMatch(state, w, false); }
void PcreJit(benchmark::State& state, const Workload* w) { PcreMatch(state, w, true); }
#endif

void StdCompile(benchmark::State& state, const Workload* w) {
  for (auto _ : state) {
    std::regex re(w->pattern);
    benchmark::DoNotOptimize(re);
  }
}

void StdMatch(benchmark::State& state, const Workload* w) {
  std::regex re(w->pattern);
  std::cmatch m;
  const char* subject = w->subject.c_str();
  if (std::regex_search(subject, m, re) != w->matches) return state.SkipWithError("wrong result");
  for (auto _ : state) {
    const bool matched = std::regex_search(subject, m, re);
    benchmark::DoNotOptimize(matched);
    if (matched) {
      size_t total = 0;
      for (size_t j = 1; j < m.size(); ++j) total += static_cast<size_t>(m.length(j));
      benchmark::DoNotOptimize(total);
    }
  }
}

void RegisterAll() {
  for (const Workload& w : Workloads()) {
    const std::string n = "match/" + w.name + "/";
    benchmark::RegisterBenchmark((n + "zarn").c_str(), ZarnMatch, &w);
#if defined(ZARN_BENCH_PCRE2)
    benchmark::RegisterBenchmark((n + "pcre2").c_str(), PcreInterpreted, &w);
    benchmark::RegisterBenchmark((n + "pcre2_jit").c_str(), PcreJit, &w);
#endif
    if (w.withStdRegex) benchmark::RegisterBenchmark((n + "std_regex").c_str(), StdMatch, &w);
  }
  for (const Workload& w : Workloads()) {
    if (w.name.find("_4095") != std::string::npos || !w.busTypical) continue;
    const std::string n = "compile/" + w.name + "/";
    benchmark::RegisterBenchmark((n + "zarn").c_str(), ZarnCompile, &w);
#if defined(ZARN_BENCH_PCRE2)
    benchmark::RegisterBenchmark((n + "pcre2").c_str(), PcreCompileBench, &w);
#endif
    benchmark::RegisterBenchmark((n + "std_regex").c_str(), StdCompile, &w);
  }
}

// Prints as the console does, and keeps the time of each benchmark (its
// median when run with repetitions) for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      if (run.run_type == Run::RT_Iteration && m_times.count(run.run_name.function_name)) continue;
      m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-34s %10s %10s %10s %9s %9s\n", "ratio (time / time)", "zarn ns", "pcre2 ns",
                "jit ns", "/pcre2", "/jit");
    for (const Workload& w : Workloads()) {
      const std::string n = "match/" + w.name + "/";
      const double zarn = Time(n + "zarn"), pcre = Time(n + "pcre2"), jit = Time(n + "pcre2_jit");
      if (zarn <= 0 || pcre <= 0 || jit <= 0) continue;
      std::printf("%-34s %10.1f %10.1f %10.1f %9.2f %9.2f\n", w.name.c_str(), zarn, pcre, jit,
                  zarn / pcre, zarn / jit);
    }
  }

 private:
  double Time(const std::string& name) const {
    auto it = m_times.find(name);
    return it == m_times.end() ? -1 : it->second;
  }
  std::map<std::string, double> m_times;
};

// The work each long bus-typical match spends, against the budget.
void PrintWork() {
  std::printf("work per match on %zu-byte messages (fraction of kWorkBudget = %ld):\n", kLongest,
              Regexp::kWorkBudget);
  for (const Workload& w : Workloads()) {
    if (w.subject.size() != kLongest) continue;
    const Regexp r(w.pattern.c_str(), false);
    RegexpMatch m;
    long budget = Regexp::kWorkBudget;
    const bool matched = r.Match(w.subject.c_str(), m, budget);
    std::printf("  %-26s %-32s %s work %7ld  %.4f%%  open choices %ld\n", w.name.c_str(),
                w.pattern.c_str(), matched ? "match   " : "no match", m.Work(),
                100.0 * static_cast<double>(m.Work()) / Regexp::kWorkBudget, m.Deepest());
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (const Workload& w : Workloads()) {
    const size_t length = w.subject.size();
    const bool longOne = w.name.find("_4095") != std::string::npos || !w.busTypical;
    if (longOne ? length != kLongest : (length < 60 || length > 200)) {
      std::fprintf(stderr, "subject of %s is %zu bytes\n", w.name.c_str(), length);
      return EXIT_FAILURE;
    }
  }
  PrintWork();
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
