// Downloads of large files under load. GET /update/binary: 8 edges download a 256 MiB executable at
// once from an admin server on loopback. Reports how far the process's
// resident memory rose above where it stood before the downloads (the
// answers stream from disk, so it should stay far below the file's size),
// and the digest cache: after the first request nothing is hashed again.
//
// The clients run in the same process and read into 256 KiB buffers each,
// which the figure includes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "api/downloads/download_routes.hpp"
#include "api/releases/release_routes.hpp"
#include "support/running_admin_server.hpp"

namespace cvbgp::api {
namespace {

// A whole number of the 1 MiB chunks written below, 256 of them, so the loops that count in chunks
// end exactly at this size.
constexpr std::uint64_t kFileBytes = 256ull << 20;
constexpr int kDownloads = 8;

// A kB figure from /proc/self/status ("VmRSS", "VmHWM").
std::int64_t download_bench_status_kb(const std::string& key) {
  // The key is given without its colon, which is added for the match and skipped before the number
  // is parsed. A missing key gives -1.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key + ":")) return std::stoll(line.substr(key.size() + 1));
  return -1;
}

// Makes VmHWM start again from the current resident size.
void download_bench_reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One whole download; the body's length, or -1 when the answer was not a
// 200 with a digest.
std::int64_t download_bench_fetch(std::uint16_t port, const std::string& target = "/update/binary") {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  // Errors are taken as codes rather than exceptions, because this runs in client threads, where
  // an uncaught exception would end the process.
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return -1;
  // Connection: close makes the end of the stream mark the end of the answer, so the read loop
  // needs no Content-Length.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request), ec);
  if (ec) return -1;
  // Body bytes are counted and overwritten by the next read, so a client holds one buffer however
  // large the file is.
  std::vector<char> buf(256 << 10);
  std::string head;
  std::int64_t body = 0;
  bool in_body = false;
  for (;;) {
    std::size_t n = socket.read_some(asio::buffer(buf), ec);
    // End of file and real errors both end the loop. A broken transfer shows up as a short count,
    // which callers catch by comparing it with kFileBytes.
    if (ec) break;
    if (in_body) {
      body += static_cast<std::int64_t>(n);
      continue;
    }
    // The header may arrive over several reads, so it is collected until the blank line is found.
    head.append(buf.data(), n);
    auto end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    if (!head.starts_with("HTTP/1.1 200") || head.find("X-Checksum-SHA256: ") == std::string::npos) return -1;
    // The read that completes the header can also carry the first body bytes. With 1000 bytes
    // collected and the blank line at 296, 1000 - 296 - 4 = 700 of them are body.
    body = static_cast<std::int64_t>(head.size() - end - 4);
    in_body = true;
  }
  // A connection closed before the header was complete gives -1, not an empty body.
  return in_body ? body : -1;
}

void BM_ParallelUpdateDownloads(benchmark::State& state) {
  // The process id keeps the directories of runs at the same time apart.
  const auto dir = std::filesystem::temp_directory_path() / ("cvbgp-download-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string binary = (dir / "cv-bgp").string();
  {
    // The stream is scoped so that the file is flushed and closed before the server opens it.
    std::ofstream out(binary, std::ios::binary | std::ios::trunc);
    std::string chunk(1 << 20, '\0');
    // A fixed start value gives the same bytes on every run. It must not be zero, since the shifts
    // and xors below would then yield only zeros.
    std::uint64_t x = 88172645463325252ull;
    for (std::uint64_t written = 0; written < kFileBytes; written += chunk.size()) {
      for (auto& c : chunk) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
      }
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }
  std::int64_t worst_growth_kb = 0;
  std::uint64_t hits_before = 0, hashed_before = 0, hits = 0, hashed = 0;
  {
    // The server lives in its own block so that it is gone before the directory is removed.
    test::RunningAdminServer admin(dir.string(), {.binary_file = binary});
    // The first request hashes the file; the timed rounds are the repeats.
    if (download_bench_fetch(admin.port()) != static_cast<std::int64_t>(kFileBytes)) {
      state.SkipWithError("the first download failed");
      return;
    }
    // Read after the first request, so the differences taken below cover only the timed rounds: 3
    // rounds of 8 downloads, 24 requests.
    hits_before = admin.server().areas().downloads->digests().counts().hits;
    hashed_before = admin.server().areas().downloads->digests().counts().hashed;
    for (auto _ : state) {
      // The peak is reset before the baseline is read, so each round's growth is measured from its
      // own start.
      download_bench_reset_peak();
      const std::int64_t before = download_bench_status_kb("VmRSS");
      std::atomic<int> failed{0};
      std::vector<std::thread> clients;
      for (int i = 0; i < kDownloads; ++i)
        clients.emplace_back([&] {
          if (download_bench_fetch(admin.port()) != static_cast<std::int64_t>(kFileBytes)) failed.fetch_add(1);
        });
      // All clients must be done before VmHWM is read, or part of the round's peak could be
      // missed.
      for (auto& c : clients) c.join();
      worst_growth_kb = std::max(worst_growth_kb, download_bench_status_kb("VmHWM") - before);
      if (failed.load() != 0) state.SkipWithError("a download failed");
    }
    hits = admin.server().areas().downloads->digests().counts().hits - hits_before;
    hashed = admin.server().areas().downloads->digests().counts().hashed - hashed_before;
  }
  std::filesystem::remove_all(dir);
  // Three rounds of eight downloads count as 6 GiB; with real time in use, the rate is throughput
  // by the wall clock.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kDownloads *
                          static_cast<std::int64_t>(kFileBytes));
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(worst_growth_kb) / 1024.0;
  state.counters["digest_cache_hits"] = static_cast<double>(hits);
  state.counters["files_hashed_again"] = static_cast<double>(hashed);
}
BENCHMARK(BM_ParallelUpdateDownloads)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The field tool's releases: one 256 MiB upload streamed to the admin
// server (spooled to disk, never held in memory), then 16 parallel public
// downloads of it. Reports the resident growth of each phase and how often
// the release file was hashed for the repeated downloads.
void BM_ReleaseUploadThenDownloads(benchmark::State& state) {
  namespace asio = boost::asio;
  constexpr int kReleaseDownloads = 16;
  const auto dir = std::filesystem::temp_directory_path() / ("cvbgp-release-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::int64_t upload_growth_kb = 0, download_growth_kb = 0;
  std::uint64_t hashed_for_repeats = 0;
  {
    // The server starts without listening so that the guards are in place before the first
    // connection can arrive.
    test::RunningAdminServer admin(dir.string(), {.listen = false});
    Guards guards = Guards::refuse_all();
    // Only the api guard is replaced; the others keep refusing. It names a user and passes the
    // request on. The lambda captures nothing, so the coroutine does not depend on the lambda
    // object staying alive.
    guards.api = [](http::Request& req, const http::Next& next) -> boost::asio::awaitable<http::Response> {
      req.set_value("user", std::string("bench"));
      co_return co_await next();
    };
    admin.server().set_guards(guards);
    admin.start_listening();
    const std::string boundary = "benchBoundary42";
    // The multipart body is head, file bytes, tail: the head holds the platform field and the
    // headers of the file part.
    const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"platform\"\r\n\r\nlinux-x86_64\r\n--" +
                             boundary + "\r\nContent-Disposition: form-data; name=\"binary\"; filename=\"tlo\"\r\n\r\n";
    // The leading line break belongs to the boundary, not to the file, so the stored release is
    // exactly kFileBytes long.
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    for (auto _ : state) {
      download_bench_reset_peak();
      std::int64_t before = download_bench_status_kb("VmRSS");
      {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect({asio::ip::make_address("127.0.0.1"), admin.port()}, ec);
        // The length has to be announced up front because the file is generated while it is sent.
        // It counts head and tail too, and head already goes out with this first write.
        const std::string request = "POST /api/deployer-releases HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                    "Content-Type: multipart/form-data; boundary=" + boundary + "\r\nContent-Length: " +
                                    std::to_string(head.size() + kFileBytes + tail.size()) + "\r\n\r\n" + head;
        asio::write(socket, asio::buffer(request), ec);
        std::string chunk(1 << 20, '\0');
        std::uint64_t x = 88172645463325252ull;
        // Sending one reused chunk keeps the client's share of the upload figure near 1 MiB.
        for (std::uint64_t sent = 0; !ec && sent < kFileBytes; sent += chunk.size()) {
          for (auto& c : chunk) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            c = static_cast<char>(x);
          }
          asio::write(socket, asio::buffer(chunk), ec);
        }
        asio::write(socket, asio::buffer(tail), ec);
        std::string answer(4096, '\0');
        // One read is enough, as only the status line at the start of the answer is checked.
        const std::size_t n = socket.read_some(asio::buffer(answer), ec);
        if (ec || !answer.substr(0, n).starts_with("HTTP/1.1 201")) {
          state.SkipWithError("the upload failed");
          break;
        }
      }
      upload_growth_kb = std::max(upload_growth_kb, download_bench_status_kb("VmHWM") - before);

      const std::string target = "/api/public/deployer/download/linux-x86_64";
      // This download comes before the hash count is read, so any hashing it causes is not charged
      // to the repeats.
      if (download_bench_fetch(admin.port(), target) != static_cast<std::int64_t>(kFileBytes)) {
        state.SkipWithError("the first download failed");
        break;
      }
      auto& digests = admin.server().areas().releases->digests();
      const auto hashed_before = digests.counts().hashed;
      // A second reset keeps the upload's peak out of the download figure.
      download_bench_reset_peak();
      before = download_bench_status_kb("VmRSS");
      std::atomic<int> failed{0};
      std::vector<std::thread> clients;
      for (int i = 0; i < kReleaseDownloads; ++i)
        clients.emplace_back([&] {
          if (download_bench_fetch(admin.port(), target) != static_cast<std::int64_t>(kFileBytes)) failed.fetch_add(1);
        });
      for (auto& c : clients) c.join();
      download_growth_kb = std::max(download_growth_kb, download_bench_status_kb("VmHWM") - before);
      // Hash counts are summed over the iterations, while the memory figures keep the worst one.
      hashed_for_repeats += digests.counts().hashed - hashed_before;
      if (failed.load() != 0) state.SkipWithError("a download failed");
    }
  }
  std::filesystem::remove_all(dir);
  state.counters["upload_peak_rss_growth_MiB"] = static_cast<double>(upload_growth_kb) / 1024.0;
  state.counters["downloads_peak_rss_growth_MiB"] = static_cast<double>(download_growth_kb) / 1024.0;
  state.counters["files_hashed_for_repeats"] = static_cast<double>(hashed_for_repeats);
}
// The time reported covers the upload, the first download and the 16 parallel ones together.
BENCHMARK(BM_ReleaseUploadThenDownloads)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace cvbgp::api

BENCHMARK_MAIN();
