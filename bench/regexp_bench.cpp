// Compile and match of typical bus patterns on 60 to 200-byte messages, with
// this library's engine, PCRE2's interpreter (no JIT) and std::regex on the
// same patterns and subjects. Each match reads the captured groups the way
// the bus does (start and length of each group).
//
//   bench_regexp --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "regexp/Regexp.h"

#if defined(ZARN_BENCH_PCRE2)
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#endif

namespace {

struct Workload {
  const char* name;
  const char* pattern;
  const char* subject;
  bool matches;
};

const Workload kWorkloads[] = {
    {"traffic", "^traffic update (.*) (.*)",
     "traffic update A12 northbound between junctions 4 and 5 congestion moderate speed 42 "
     "lane 3 closed until 18:00",
     true},
    {"vantro", "vantro appli=(.*) string=(.*)",
     "vantro appli=Notepad string=-h -i /r Hello there, this line of keys goes to the window "
     "{ENTER}",
     true},
    {"literal", "position report",
     "fleet status: vehicle 1182 on route 7, stop 14 of 22, doors closed, position report "
     "follows at next stop",
     true},
    {"anchored_fail", "^[0-9]+ alarm (.*)",
     "traffic update A12 northbound between junctions 4 and 5 congestion moderate speed 42 "
     "lane 3 closed until 18:00",
     false},
    {"set_plus", "([a-z]+)=([0-9]+)",
     "sensor status report for the north hall: unit alpha reports TEMP READY and humidity=45 "
     "pressure=1013 at 12:00:07",
     true},
};

// The bus's reading of groups: start and length of each, no copies.
size_t ReadZarnGroups(Regexp& r) {
  size_t total = 0;
  int count = r.GetGroupCount();
  for (int j = 1; j <= count; ++j) {
    const char* start = r.GetGroupStart(j);
    benchmark::DoNotOptimize(start);
    total += static_cast<size_t>(r.GetGroupLength(j));
  }
  return total;
}

void ZarnCompile(benchmark::State& state, const Workload* w) {
  for (auto _ : state) {
    Regexp r(w->pattern, false);
    benchmark::DoNotOptimize(r.IsCompiled());
  }
}

void ZarnMatch(benchmark::State& state, const Workload* w) {
  Regexp r(w->pattern, false);
  if (!r.IsCompiled()) return state.SkipWithError("does not compile");
  if (r.Match(w->subject) != w->matches) return state.SkipWithError("wrong result");
  for (auto _ : state) {
    bool matched = r.Match(w->subject);
    benchmark::DoNotOptimize(matched);
    if (matched) benchmark::DoNotOptimize(ReadZarnGroups(r));
  }
}

#if defined(ZARN_BENCH_PCRE2)
// DOTALL and DOLLAR_ENDONLY give . and $ the meaning they have here.
constexpr uint32_t kPcreOptions = PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY;

pcre2_code* PcreCompile(const char* pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, kPcreOptions,
                       &error, &offset, nullptr);
}

void PcreCompileBench(benchmark::State& state, const Workload* w) {
  for (auto _ : state) {
    pcre2_code* code = PcreCompile(w->pattern);
    benchmark::DoNotOptimize(code);
    pcre2_code_free(code);
  }
}

void PcreMatch(benchmark::State& state, const Workload* w) {
  pcre2_code* code = PcreCompile(w->pattern);
  if (code == nullptr) return state.SkipWithError("does not compile");
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  auto subject = reinterpret_cast<PCRE2_SPTR>(w->subject);
  size_t length = std::strlen(w->subject);
  if ((pcre2_match(code, subject, length, 0, 0, data, nullptr) > 0) != w->matches) {
    state.SkipWithError("wrong result");
  } else {
    for (auto _ : state) {
      // The subject's length is part of the work, as the bus has a C string.
      int rc = pcre2_match(code, subject, std::strlen(w->subject), 0, 0, data, nullptr);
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
  pcre2_code_free(code);
}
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
  if (std::regex_search(w->subject, m, re) != w->matches)
    return state.SkipWithError("wrong result");
  for (auto _ : state) {
    bool matched = std::regex_search(w->subject, m, re);
    benchmark::DoNotOptimize(matched);
    if (matched) {
      size_t total = 0;
      for (size_t j = 1; j < m.size(); ++j) total += static_cast<size_t>(m.length(j));
      benchmark::DoNotOptimize(total);
    }
  }
}

void RegisterAll() {
  for (const Workload& w : kWorkloads) {
    std::string n = w.name;
    benchmark::RegisterBenchmark(("match/" + n + "/zarn").c_str(), ZarnMatch, &w);
#if defined(ZARN_BENCH_PCRE2)
    benchmark::RegisterBenchmark(("match/" + n + "/pcre2").c_str(), PcreMatch, &w);
#endif
    benchmark::RegisterBenchmark(("match/" + n + "/std_regex").c_str(), StdMatch, &w);
  }
  for (const Workload& w : kWorkloads) {
    std::string n = w.name;
    benchmark::RegisterBenchmark(("compile/" + n + "/zarn").c_str(), ZarnCompile, &w);
#if defined(ZARN_BENCH_PCRE2)
    benchmark::RegisterBenchmark(("compile/" + n + "/pcre2").c_str(), PcreCompileBench, &w);
#endif
    benchmark::RegisterBenchmark(("compile/" + n + "/std_regex").c_str(), StdCompile, &w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Workload& w : kWorkloads) {
    size_t length = std::strlen(w.subject);
    if (length < 60 || length > 200) {
      std::fprintf(stderr, "subject of %s is %zu bytes\n", w.name, length);
      return EXIT_FAILURE;
    }
  }
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
