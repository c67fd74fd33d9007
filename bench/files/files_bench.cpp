// Times fs_search and fs_tree over a generated tree of about 50,000 files and compares them with
// `grep -rn` and `find` over the same tree in the same run, in turns. Prints the medians of several
// runs and the median ratio of the rounds (ours / reference).
//
//   files_bench [top-folders=50] [runs=5]
#include "desktop/commands.h"

#include "base/process.h"
#include "support/test_app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace hvn;

namespace {

const char* kWords[] = {"alpha", "beta",   "gamma",  "delta",  "return", "const",  "value",
                        "index", "buffer", "stream", "error",  "result", "struct", "static",
                        "while", "print",  "Config", "Handle", "size_t", "string"};

// `tops` folders of 10 sub-folders of 100 files each, 0.5-4 KiB of text; one file in 250
// holds the word "needle" on a few lines.
size_t generate(const fs::path& root, int tops) {
  std::mt19937 rng(42);
  size_t files = 0;
  for (int t = 0; t < tops; ++t) {
    for (int s = 0; s < 10; ++s) {
      const fs::path dir = root / ("mod" + std::to_string(t)) / ("pkg" + std::to_string(s));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) {
        std::string text;
        const size_t target = 512 + rng() % 3584;
        const bool needle = (files % 250) == 17;
        int line = 0;
        while (text.size() < target) {
          ++line;
          const int n = 3 + static_cast<int>(rng() % 8);
          for (int w = 0; w < n; ++w) {
            text += kWords[rng() % std::size(kWords)];
            text += ' ';
          }
          if (needle && line % 7 == 3) text += "needle ";
          text += "\n";
        }
        std::ofstream(dir / ("file" + std::to_string(f) + (f % 3 ? ".c" : ".txt"))) << text;
        ++files;
      }
    }
  }
  return files;
}

double ms_of(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Ours and the reference timed in turns, after one warming run each; the medians of both and the
// median of the rounds' own ratios (a busy machine slows both runs of a round alike).
struct Paired {
  double ours, reference, ratio;
};
Paired paired(int runs, const std::function<void()>& ours, const std::function<void()>& reference) {
  ours();
  reference();
  std::vector<double> a, b, r;
  for (int i = 0; i < runs; ++i) {
    a.push_back(ms_of(ours));
    b.push_back(ms_of(reference));
    r.push_back(a.back() / b.back());
  }
  return {median(a), median(b), median(r)};
}

}  // namespace

int main(int argc, char** argv) {
  const int tops = argc > 1 ? std::atoi(argv[1]) : 50;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  char tmpl[] = "/tmp/hvnfb.XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl, home = root / "home";
  ::setenv("HOME", home.c_str(), 1);
  const size_t files = generate(home / "proj", tops);

  test::TestApp app;
  Dispatcher disp = test::make_dispatcher(app, desktop_bodies());
  auto in_home = [&](std::string program, std::vector<std::string> args) {
    SpawnSpec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    spec.cwd = home;
    return spec;
  };
  const SpawnSpec grep = in_home("grep", {"-rn", "needle", "proj"});
  const SpawnSpec grep_i = in_home("grep", {"-rni", "needle", "proj"});
  const SpawnSpec find = in_home("find", {"proj"});

  size_t hits = 0, grep_lines = 0, nodes = 0, find_lines = 0;
  auto search = [&] {
    const Reply r =
        disp.call("fs_search", {{"rel", "proj"}, {"query", "needle"}, {"max", 1'000'000}});
    hits = json::parse(r.text()).size();
  };
  const Paired vs_grep = paired(runs, search, [&] {
    const auto r = run_process(grep);
    grep_lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  });
  const Paired vs_grep_i = paired(runs, search, [&] { run_process(grep_i); });
  const Paired vs_find = paired(
      runs,
      [&] {
        const Reply r = disp.call("fs_tree", {{"rel", "proj"}, {"depth", 64}});
        nodes = r.text().size();
      },
      [&] {
        const auto r = run_process(find);
        find_lines = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
      });

  std::printf("tree: %zu files; fs_search hits %zu, grep -rn lines %zu; find lines %zu\n", files,
              hits, grep_lines, find_lines);
  std::printf("fs_search %8.1f ms   grep -rn  %8.1f ms   ratio %.2f\n", vs_grep.ours,
              vs_grep.reference, vs_grep.ratio);
  std::printf("fs_search %8.1f ms   grep -rni %8.1f ms   ratio %.2f\n", vs_grep_i.ours,
              vs_grep_i.reference, vs_grep_i.ratio);
  std::printf("fs_tree   %8.1f ms   find      %8.1f ms   ratio %.2f (reply %zu bytes)\n",
              vs_find.ours, vs_find.reference, vs_find.ratio, nodes);
  std::printf("summary\tfs_search vs grep -rn\t%.1f ms\t%.1f ms\t%.2f\t-\n", vs_grep.ours,
              vs_grep.reference, vs_grep.ratio);
  std::printf("summary\tfs_tree vs find\t%.1f ms\t%.1f ms\t%.2f\t<= 2\n", vs_find.ours,
              vs_find.reference, vs_find.ratio);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
