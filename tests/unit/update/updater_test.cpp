// The self-update component against a fake update server: the request it sends, the manifest
// rules, the download with its progress and its limits, and the version order.
#include "base/process.h"
#include "update/semver.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <new>
#include <thread>

namespace hvn {
namespace {

using test::FakeResponse;
using test::UpdateFixture;

TEST(SemVer, Order) {
  // Strictly ascending, since each entry is compared with its neighbour in both directions; a new
  // version must go in at its place. The neighbours show the rules: numbers compare as numbers (9
  // before 422, 2 before 10), a numeric identifier sorts below a word, a longer pre-release sorts
  // above its own prefix, and a pre-release sorts below its release.
  const char* ascending[] = {"0.1.9",        "0.1.422",    "0.1.423",     "1.0.0-2",
                             "1.0.0-10",     "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",   "1.0.0-rc.1",  "1.0.0",       "1.2.0", "10.0.0"};
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0);
  }
  // Build metadata after the plus sign has no part in the order.
  EXPECT_EQ(compare_semver(*parse_semver("0.1.422+abc"), *parse_semver("0.1.422")), 0);
  // The parser is strict about missing or extra parts, leading zeros and empty suffixes. It
  // refuses a leading v too; dropping that is left to the manifest reader, as the "leading v"
  // cases below show.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "a.b.c", "1.0.0+", "v1.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(Manifest, Rules) {
  UpdaterConfig cfg;
  cfg.current_version = "0.1.422";
  cfg.arch = "x86_64";
  cfg.bundle_type = "tar";
  // The manifest carries the signature file as base64, and the reader hands it on decoded, so the
  // loop below expects plain "sig".
  const std::string sig = base64_encode("sig");
  auto member = [&](const std::string& url) { return json{{"url", url}, {"signature", sig}}; };
  // An empty `url` means the case doesn't check the address. With 0.1.422 running, 0.1.422-rc.1
  // counts as older and gives "none". The second 60 in the good date is a leap second, while
  // February 30 is refused although it has the right form. For bundle type "tar" the member
  // "linux-x86_64-tar" goes before "linux-x86_64", and a "deb" member is passed over in favour of
  // the bare one.
  struct Case {
    const char* name;
    json manifest;
    std::string outcome;  // the offered version, "none", or "fail"
    std::string url = "";
  } cases[] = {
      {"plain", {{"version", "0.1.423"}, {"url", "u"}, {"signature", sig}}, "0.1.423", "u"},
      {"leading v", {{"version", "v0.1.423"}, {"url", "u"}, {"signature", sig}}, "0.1.423"},
      {"leading vs", {{"version", "vv0.1.423"}, {"url", "u"}, {"signature", sig}}, "0.1.423"},
      {"name", {{"name", "0.2.0"}, {"url", "u"}, {"signature", sig}}, "0.2.0"},
      {"equal", {{"version", "0.1.422"}, {"url", "u"}, {"signature", sig}}, "none"},
      {"older", {{"version", "v0.1.9"}, {"url", "u"}, {"signature", sig}}, "none"},
      {"pre-release of the running", {{"version", "0.1.422-rc.1"}, {"url", "u"}, {"signature", sig}}, "none"},
      {"no version", {{"url", "u"}, {"signature", sig}}, "fail"},
      {"bad version", {{"version", "soon"}, {"url", "u"}, {"signature", sig}}, "fail"},
      {"good pub_date", {{"version", "1.0.0"}, {"pub_date", "2026-02-28T23:59:60.5+09:00"}, {"url", "u"}, {"signature", sig}}, "1.0.0"},
      {"bad pub_date", {{"version", "1.0.0"}, {"pub_date", "2026-02-30T10:00:00Z"}, {"url", "u"}, {"signature", sig}}, "fail"},
      {"pub_date not a date", {{"version", "1.0.0"}, {"pub_date", "yesterday"}, {"url", "u"}, {"signature", sig}}, "fail"},
      {"no signature", {{"version", "1.0.0"}, {"url", "u"}}, "fail"},
      {"no url", {{"version", "1.0.0"}, {"signature", sig}}, "fail"},
      {"kind preferred",
       {{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", member("plain")}, {"linux-x86_64-tar", member("tar")}}}},
       "1.0.0", "tar"},
      {"without the kind",
       {{"version", "1.0.0"}, {"platforms", {{"linux-x86_64-deb", member("deb")}, {"linux-x86_64", member("plain")}}}},
       "1.0.0", "plain"},
      {"no member for this platform",
       {{"version", "1.0.0"}, {"platforms", {{"linux-aarch64", member("arm")}, {"darwin-x86_64", member("mac")}}}},
       "fail"},
      {"platforms win over the top level",
       {{"version", "1.0.0"}, {"url", "top"}, {"signature", sig}, {"platforms", {{"linux-x86_64", member("p")}}}},
       "1.0.0", "p"},
      {"not an object", json::array({1, 2}), "fail"},
  };
  for (const auto& c : cases) {
    const auto r = read_manifest(c.manifest.dump(), cfg);
    // The result has three states: a failure, success with an empty optional (nothing newer), and
    // success with an offer.
    std::string outcome = !r.ok() ? "fail" : (r.value() ? r.value()->version : "none");
    EXPECT_EQ(outcome, c.outcome) << c.name << ": " << r.error();
    if (r.ok() && r.value()) {
      if (!c.url.empty()) {
        EXPECT_EQ(r.value()->url, c.url) << c.name;
      }
      EXPECT_EQ(r.value()->signature, "sig") << c.name;
    }
  }
  // Text cut off in the middle can't be made by dumping a json value, so it is tested apart from
  // the table.
  EXPECT_FALSE(read_manifest("{", cfg).ok());
  // The first case has no "notes" member, which gives empty notes and not a failure.
  const auto no_notes = read_manifest(cases[0].manifest.dump(), cfg);
  EXPECT_EQ(no_notes.value()->notes, "");
}

TEST(UpdateCheck, SendsTheFilledEndpointWithItsHeaders) {
  UpdateFixture f;
  UpdaterConfig cfg = f.config();
  // Placeholders must also be filled when their braces are percent-encoded, in upper or lower
  // case. Filled with linux, x86_64 and 0.1.422 the path equals `kCheckPath`, and the query
  // becomes "?kind=tar".
  cfg.endpoint = f.server.url() + "/api/pc/update/%7B%7Btarget%7D%7D/{{arch}}/%7b%7bcurrent_version%7d%7d?kind={{bundle_type}}";
  // A 204 is the server's way to say that there is no update: the check succeeds with an empty
  // optional.
  f.server.route("GET", test::kCheckPath, FakeResponse::raw(204, ""));
  const auto r = Updater::create(cfg).value().check();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value());
  const auto reqs = f.server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, std::string(test::kCheckPath) + "?kind=tar");
  EXPECT_EQ(reqs[0].accept, "application/json");
  EXPECT_TRUE(reqs[0].user_agent && reqs[0].user_agent->starts_with("halvane-update/"));
  EXPECT_FALSE(machine_arch().empty());
}

TEST(UpdateCheck, AnswersOfTheServer) {
  UpdateFixture f;
  // The status has to show up in the error text, so that a server failure can be told from a bad
  // manifest.
  f.server.route("GET", test::kCheckPath, FakeResponse::json(500, R"({"message":"down"})"));
  const auto failed = f.updater().check();
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("500"), std::string::npos) << failed.error();

  // Status 200 alone is not enough; the body must also parse.
  f.server.route("GET", test::kCheckPath, FakeResponse::json(200, "not json"));
  EXPECT_FALSE(f.updater().check().ok());

  f.publish("v0.1.423", "pkg");
  const auto offered = f.updater().check();
  ASSERT_TRUE(offered.ok() && offered.value()) << offered.error();
  EXPECT_EQ(offered.value()->version, "0.1.423");
  // One request for each of the three checks above. A fourth would mean that a check had fetched
  // the package as well.
  EXPECT_EQ(f.server.count(), 3u);  // nothing downloaded
}

TEST(UpdateDownload, ProgressWithAndWithoutContentLength) {
  UpdateFixture f;
  // Large enough to arrive in several chunks, which the assertion on more than one progress call
  // below depends on.
  const std::string package(300'000, 'z');
  for (bool length : {true, false}) {
    FakeResponse download;
    // Without the header the client can't know the size in advance, so the total must be reported
    // as absent and not as 0 or a guess.
    download.content_length = length;
    f.publish("0.1.423", package, download);
    std::vector<std::pair<uint64_t, std::optional<uint64_t>>> seen;
    const auto info = f.updater().check().value().value();
    const auto bytes = f.updater().download(info, [&](uint64_t n, std::optional<uint64_t> total) {
      seen.emplace_back(n, total);
    });
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes.value(), package);
    ASSERT_GT(seen.size(), 1u);
    // The first number is the running sum of bytes received, not the size of a chunk, so it must
    // grow with each call and end at the package size.
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].second, length ? std::optional<uint64_t>(package.size()) : std::nullopt);
      if (i > 0) {
        EXPECT_GT(seen[i].first, seen[i - 1].first);
      }
    }
    EXPECT_EQ(seen.back().first, package.size());
    // The download is the latest request, after the check of the same round, and it asks for bytes
    // where the check asks for JSON.
    EXPECT_EQ(f.server.requests().back().accept, "application/octet-stream");
  }
}

TEST(UpdateDownload, FailuresStageNothing) {
  UpdateFixture f;
  const std::string package(10'000, 'q');
  // `publish` overwrites the body, so this 404 carries the correctly signed package itself. The
  // refusal must therefore come from the status and not from the signature.
  f.publish("0.1.423", package, FakeResponse::raw(404, "gone"));
  const auto info = f.updater().check().value().value();
  int progress = 0;
  const auto missing = f.updater().download(info, [&](uint64_t, std::optional<uint64_t>) { ++progress; });
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(progress, 0);  // an error page is not the package

  std::string tampered = package;
  // Same length with one byte changed from 'q' to 'Q', so a size check could not notice it.
  tampered[5000] = 'Q';
  f.publish("0.1.423", package);
  // Must come after `publish`, which sets this same route to the good package. `info` still holds
  // the signature of the unchanged bytes, so the download completes and then fails verification.
  f.server.route("GET", "/pkg/halvane.tar.gz", FakeResponse::raw(200, tampered));
  const auto bad = f.updater().download(info, [](uint64_t, std::optional<uint64_t>) {});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("signature"), std::string::npos) << bad.error();
}

// A server that stops sending in the middle of the body cannot hold the download: below the
// speed limit for the limit's time the transfer is abandoned.
TEST(UpdateDownload, AStalledBodyEndsTheDownload) {
  UpdateFixture f;
  FakeResponse stalled;
  // The body stops after 4096 of its 200,000 bytes while the connection stays open.
  stalled.stall_after = 4096;
  f.publish("0.1.423", std::string(200'000, 's'), stalled);
  UpdaterConfig cfg = f.config();
  // Shortens the wait to one second to keep the test quick. The speed limit itself keeps its
  // default of 1024, which is checked at the end.
  cfg.limits.low_speed_time = std::chrono::seconds(1);
  const auto updater = Updater::create(cfg).value();
  const auto info = updater.check().value().value();
  uint64_t last = 0;
  const auto r = updater.download(info, [&](uint64_t n, std::optional<uint64_t>) { last = n; });
  EXPECT_FALSE(r.ok());
  // The bytes before the stall were received and reported, so the failure comes from the stall and
  // not from a refused request.
  EXPECT_EQ(last, 4096u);
  EXPECT_EQ(TransferLimits{}.low_speed_bytes, 1024);
}

// Answers of any size and pace end the transfer within its cap and its deadline: an announced
// length above the cap is refused before the body is read, a body past the cap is cut off, a
// trickle ends at the deadline, and nothing thrown by the chunk's handling (an allocation failure
// included) crosses the HTTP client.
TEST(UpdateLimits, CapsAndDeadlines) {
  UpdateFixture f;
  const std::string package(100'000, 'p');  // sent first, then what a stream adds
  // Makes a stream that sleeps for `pace` and then yields `piece` bytes. It never returns an empty
  // optional, so the body has no end of its own and the client has to stop it.
  auto endless = [](size_t piece, std::chrono::milliseconds pace) {
    return [piece, pace] {
      std::this_thread::sleep_for(pace);
      return std::optional<std::string>(std::string(piece, 'e'));
    };
  };
  // Each case sets up its routes in `serve` and names the expected part of the error.
  // `most_received` is 0 unless given, which means that no progress at all may be recorded, as for
  // a length refused before the body is read.
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string error;          // a part of the failure's text
    bool manifest = false;      // the check fails, not the download
    Updater::Progress progress = nullptr;
    uint64_t most_received = 0; // the progress seen may not pass this
  } cases[] = {
      {"manifest above 1 MiB",
       [&] {
         // One byte over the cap: 1,048,576 + 1 spaces.
         f.server.route("GET", test::kCheckPath, FakeResponse::json(200, std::string((1 << 20) + 1, ' ')));
       },
       "the update manifest is larger than 1 MiB", true},
      {"endless manifest",
       [&] {
         FakeResponse r = FakeResponse::json(200, "{\"version\":\"0.1.423\",\"notes\":\"");
         // With no announced length the cap can be applied just by counting the bytes as they
         // come. The same holds for the endless package below.
         r.content_length = false;
         r.stream = endless(64 << 10, std::chrono::milliseconds(0));
         f.server.route("GET", test::kCheckPath, r);
       },
       "the update manifest is larger than 1 MiB", true},
      {"announced length above the cap",
       [&] {
         FakeResponse r = FakeResponse::raw(200, package);
         // Turns off the server's own length so that the header below is the one sent. It
         // announces 2^40 bytes (1 TiB), while the body is the 100,000-byte package, so it is the
         // announcement that must trigger the refusal.
         r.content_length = false;
         r.headers = {{"Content-Length", "1099511627776"}};
         f.publish("0.1.423", package, r);
       },
       "the update package is larger than 256 KiB"},
      {"endless package",
       [&] {
         // The empty body is a placeholder: `publish` puts the package there, and the stream
         // follows it. 100,000 bytes plus pieces of 16 KiB pass 262,144 after ten pieces.
         FakeResponse r = FakeResponse::raw(200, "");
         r.content_length = false;
         r.stream = endless(16 << 10, std::chrono::milliseconds(0));
         f.publish("0.1.423", package, r);
       },
       "the update package is larger than 256 KiB", false, nullptr, 256 << 10},
      {"allocation failure in a chunk",
       [&] { f.publish("0.1.423", package); },
       "the update package cannot be received: out of memory", false,
       [](uint64_t, std::optional<uint64_t>) { throw std::bad_alloc(); }},
      {"trickle past the deadline",
       [&] {
         FakeResponse r = FakeResponse::raw(200, "");
         r.content_length = false;
         // 2 KiB/s is above the low-speed limit of 1024 bytes per second, so that rule doesn't end
         // the transfer. In two seconds about 4 KiB join the first 100,000 bytes, far below the
         // 256 KiB cap, which leaves the deadline as the one limit that can act.
         r.stream = endless(1 << 10, std::chrono::milliseconds(500));  // 2 KiB/s
         f.publish("0.1.423", package, r);
       },
       "timed out", false, nullptr, 256 << 10},
  };
  UpdaterConfig cfg = f.config();
  // 262,144 bytes, above the 100,000-byte package, so a plain download would fit and each failure
  // comes from what its case adds. The manifest cap stays at its default.
  cfg.limits.package_max = 256 << 10;
  cfg.limits.download_total = std::chrono::seconds(2);
  const auto updater = Updater::create(cfg).value();
  for (const auto& c : cases) {
    // The routes must be in place before the check, because for the package cases the check has to
    // succeed and supply the offer.
    c.serve();
    const auto offer = updater.check();
    if (c.manifest) {
      ASSERT_FALSE(offer.ok()) << c.name;
      EXPECT_NE(offer.error().find(c.error), std::string::npos) << c.name << ": " << offer.error();
      continue;
    }
    ASSERT_TRUE(offer.ok() && offer.value()) << c.name << ": " << offer.error();
    uint64_t received = 0;
    const auto start = std::chrono::steady_clock::now();
    // A case with its own callback replaces the recording one, so `received` stays 0 there and
    // meets the default `most_received`.
    const auto r = updater.download(*offer.value(), c.progress ? c.progress : [&](uint64_t n, std::optional<uint64_t>) {
      received = n;
    });
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    EXPECT_LE(received, c.most_received) << c.name;
    // Leaves room above the two-second deadline for a slow machine, yet still catches a transfer
    // that ignores it.
    EXPECT_LT(took, std::chrono::seconds(6)) << c.name;
  }
  // The cases ran with a lowered deadline, so the defaults are pinned here.
  EXPECT_EQ(TransferLimits{}.manifest_max, 1u << 20);
  EXPECT_EQ(TransferLimits{}.download_total, std::chrono::seconds(600));
}

// A package is bound to the version the manifest offers: its signature's trusted comment, which
// the release writes, must name that version.
TEST(UpdateDownload, TheSignatureNamesTheOfferedVersion) {
  UpdateFixture f;
  const std::string package(20'000, 'v');
  // The manifest offers "v0.1.423", but `publish` signs for "0.1.423" without the v, so the two
  // must match after the v is dropped.
  f.publish("v0.1.423", package);
  const auto info = f.updater().check().value().value();
  EXPECT_TRUE(f.updater().download(info, [](uint64_t, std::optional<uint64_t>) {}).ok());
  // The signature is genuine and fits the bytes, but its comment names 0.1.400 while the manifest
  // offers 0.1.500. Checking the signature alone would let an old release pass as a new one.
  f.publish("0.1.500", package, {}, nullptr, "0.1.400");
  const auto older = f.updater().check().value().value();
  const auto r = f.updater().download(older, [](uint64_t, std::optional<uint64_t>) {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("another release than the offered version 0.1.500"), std::string::npos) << r.error();
  // The comment must begin with "halvane" and have the version as its whole second word. So
  // 0.1.5000 and 0.1.50 don't match 0.1.500 in either direction, and a word in front spoils the
  // match; what follows the version is free.
  const struct {
    const char* comment;
    bool names;
  } comments[] = {{"halvane 0.1.500", true},          {"halvane 0.1.500 halvane_0.1.500_amd64.deb", true},
                  {"halvane 0.1.5000 x", false},      {"halvane 0.1.50", false},
                  {"timestamp:1 file:package", false}, {"x halvane 0.1.500", false}};
  for (const auto& c : comments) EXPECT_EQ(names_version(c.comment, "0.1.500"), c.names) << c.comment;
}

// An https server of the test's own (a certificate made for 127.0.0.1 at the start), run by node.
class HttpsPeer {
 public:
  // Runs in a fixed order: the certificate and key must be on disk before node is started with
  // their paths, and `origin` is complete only once the peer has printed its port. `dir` must
  // already exist.
  HttpsPeer(const std::filesystem::path& dir, const json& routes) : cert(dir / "cert.pem") {
    SpawnSpec openssl;
    openssl.program = "openssl";
    // The subject alternative name carries the IP address because clients check the address they
    // connect to against it. `-nodes` leaves the key without a password, so nothing prompts for
    // one.
    openssl.args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", (dir / "key.pem").string(), "-out", cert.string()};
    const RunResult made = run_process(openssl);
    EXPECT_TRUE(made.ok()) << made.err;
    SpawnSpec node;
    node.program = "node";
    node.args = {HVN_SOURCE_DIR "/tests/unit/update/https_peer.mjs", cert.string(), (dir / "key.pem").string(),
                 routes.dump()};
    // The input pipe is held open for the peer's lifetime; closing it is how the destructor asks
    // the peer to end.
    node.in = Stdio::Pipe;
    node.err = Stdio::Inherit;
    child_ = spawn_process(node);
    // Reads the port from the first output line, one byte at a time, and blocks until the newline,
    // so the constructor doesn't return before the peer has reported. If the output ends early the
    // loop stops too, and `origin` has no usable port.
    std::string line;
    char c;
    while (child_.out && ::read(child_.out.get(), &c, 1) == 1 && c != '\n') line += c;
    origin = "https://127.0.0.1:" + line;
  }
  // The input must be closed before the wait: a peer that is still waiting for its input to end
  // would otherwise block the wait forever. A child that failed to start has no pid to wait for.
  ~HttpsPeer() {
    child_.in.reset();
    if (child_.pid > 0) wait_pid(child_.pid);
  }
  std::filesystem::path cert;
  std::string origin;

 private:
  Spawned child_;
};

// With an https endpoint the check, the package's address and every redirect stay on https; a
// plain http endpoint (a local test server) may use http.
TEST(UpdateTransport, AnHttpsEndpointKeepsEverythingOnHttps) {
  UpdateFixture f;
  const std::string package = "package bytes";
  const std::string sig = base64_encode(f.key.sign(package, false, "halvane 0.1.423 halvane.tar.gz"));
  // The plain server really offers the package and a good answer to the check. If a redirect to
  // http were followed, the call would succeed, so the failures below can come only from the
  // transport rule.
  f.server.route("GET", "/pkg/halvane.tar.gz", FakeResponse::raw(200, package));
  f.server.route("GET", test::kCheckPath, FakeResponse::raw(204, ""));
  auto manifest = [&](const std::string& url) {
    return json{{"status", 200}, {"body", json{{"version", "0.1.423"}, {"url", url}, {"signature", sig}}.dump()}};
  };
  auto redirect = [](const std::string& to) { return json{{"status", 302}, {"headers", {{"location", to}}}}; };
  // The peer picks its port at the start, so its routes can't contain its address; `{{self}}`
  // stands for it in them. The offer points to "/to-http", so the first download is redirected off
  // https.
  HttpsPeer peer(f.home.root(), {{test::kCheckPath, manifest("{{self}}/to-http")},
                                 {"/to-http", redirect(f.package_url())},
                                 {"/to-https", redirect("{{self}}/pkg")},
                                 {"/pkg", {{"status", 200}, {"body", package}}},
                                 {"/check-to-http", redirect(f.server.url() + test::kCheckPath)}});
  UpdaterConfig cfg = f.config();
  cfg.endpoint = peer.origin + "/api/pc/update/{{target}}/{{arch}}/{{current_version}}";
  // The certificate is self-signed, so it has to be given as its own authority or no connection to
  // the peer would succeed.
  cfg.ca_file = peer.cert.string();
  const auto updater = Updater::create(cfg).value();
  const auto offer = updater.check();
  ASSERT_TRUE(offer.ok() && offer.value()) << offer.error();
  const auto none = [](uint64_t, std::optional<uint64_t>) {};
  // A copy, so that the address can be changed while the version and signature stay valid for the
  // package.
  UpdateInfo info = *offer.value();
  const auto to_http = updater.download(info, none);
  EXPECT_FALSE(to_http.ok());
  info.url = peer.origin + "/to-https";
  const auto to_https = updater.download(info, none);
  EXPECT_TRUE(to_https.ok()) << to_https.error();
  // Here the address itself is plain http, with no redirect, and it is refused with an error of
  // its own.
  info.url = f.package_url();
  const auto plain = updater.download(info, none);
  ASSERT_FALSE(plain.ok());
  EXPECT_NE(plain.error().find("must be fetched over https"), std::string::npos) << plain.error();
  // The check follows the same rule as the download: a redirect to http fails, although the plain
  // server would have answered with 204.
  cfg.endpoint = peer.origin + "/check-to-http";
  EXPECT_FALSE(Updater::create(cfg).value().check().ok());
  EXPECT_EQ(f.server.count(), 0u);  // nothing went out over plain http

  // The same plain address is fine for an http endpoint.
  EXPECT_TRUE(f.updater().download(info, none).ok());
  const struct {
    const char* endpoint;
    const char* url;
    bool allowed;
  } rules[] = {{"https://u.example/x", "https://p.example/a", true}, {"https://u.example/x", "http://p.example/a", false},
               {" HTTPS://u.example/x", "HTTP://p.example/a", false}, {"http://127.0.0.1:9/x", "http://127.0.0.1:9/a", true},
               {"http://127.0.0.1:9/x", "https://p.example/a", true}, {"https://u.example/x", "ftp://p.example/a", false},
               {"http://127.0.0.1:9/x", "file:///etc/passwd", false}};
  for (const auto& r : rules) {
    UpdaterConfig c;
    c.endpoint = r.endpoint;
    EXPECT_EQ(transport_allowed(c, r.url), r.allowed) << r.endpoint << " " << r.url;
  }
}

TEST(UpdateSetUp, RefusesABadKeyOrVersion) {
  UpdateFixture f;
  UpdaterConfig cfg = f.config();
  // Well-formed base64, but far too short to hold a key file, so the refusal comes from the
  // content.
  cfg.public_key = "AAAA";
  EXPECT_FALSE(Updater::create(cfg).ok());
  // Starts again from a good configuration, so that the version is the one thing wrong in the
  // second part.
  cfg = f.config();
  cfg.current_version = "latest";
  EXPECT_FALSE(Updater::create(cfg).ok());
}

}  // namespace
}  // namespace hvn
