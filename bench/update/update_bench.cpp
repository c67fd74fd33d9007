// Times `update_download` of a package from a local update server (check, download into memory
// with a progress event per chunk, minisign verification) against `curl -o` of the same URL
// followed by `minisign -V` of the file, in the same run. Prints the medians and the ratio
// (ours / reference); the goal is at most 1.2.
//
//   update_bench [megabytes=100] [runs=5]
#include "signing.h"
#include "support/temp_home.h"
#include "support/test_app.h"
#include "update/commands.h"
#include "update_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

using namespace hvn;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  test::UpdateFixture f;
  // Incompressible bytes, like a .tar.gz.
  std::string package(megabytes << 20, '\0');
  std::mt19937_64 rng(7);
  for (size_t i = 0; i + 8 <= package.size(); i += 8) {
    const uint64_t r = rng();
    std::memcpy(package.data() + i, &r, 8);
  }
  f.publish("0.1.423", package);
  const auto file = f.home.root() / "package";
  const auto sig = f.home.root() / "package.minisig";
  if (!write_file_atomic(sig, f.key.sign(package)).empty()) return 1;

  std::vector<double> ours, reference;
  for (int run = 0; run < runs; ++run) {
    {
      test::TestApp app;
      app.states().manage(std::make_shared<PendingUpdate>());
      const auto start = Clock::now();
      const Reply r = update_download_with(app, [&f] { return Updater::create(f.config()); });
      ours.push_back(seconds_since(start));
      if (!r.ok()) {
        std::fprintf(stderr, "update_download failed: %s\n", r.text().c_str());
        return 1;
      }
    }
    {
      const auto start = Clock::now();
      SpawnSpec curl;
      curl.program = "curl";
      curl.args = {"-s", "-f", "-o", file.string(), f.package_url()};
      const RunResult got = run_process(curl);
      const RunResult verified =
          test::SigningKey::minisign({"-V", "-q", "-p", f.key.pub().string(), "-x", sig.string(), "-m", file.string()});
      reference.push_back(seconds_since(start));
      if (!got.ok() || !verified.ok()) {
        std::fprintf(stderr, "reference failed: %s %s\n", got.err.c_str(), verified.err.c_str());
        return 1;
      }
      std::filesystem::remove(file);
    }
  }
  const double a = median(ours), b = median(reference);
  std::printf("package %zu MB, %d runs (median)\n", megabytes, runs);
  std::printf("update_download (check, download, progress events, verify): %.3f s\n", a);
  std::printf("curl -o + minisign -V:                                    %.3f s\n", b);
  std::printf("ratio ours/reference: %.2f (goal <= 1.2)\n", a / b);
  std::printf("summary\tupdate download vs curl + minisign\t%.3f s\t%.3f s\t%.2f\t<= 1.2\n", a, b, a / b);
  return 0;
}
