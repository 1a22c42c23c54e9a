// A small Prometheus registry: counters, gauges and histograms, plain or with
// labels, and the text exposition format (version 0.0.4).
//
// Thread-safe: updates and scrapes may run at once; a scrape sees each series
// whole but may see a batch of updates half applied.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cvbgp::metrics {

enum class Kind { counter, gauge, histogram };

// The default bucket bounds, in seconds.
const std::vector<double>& default_buckets();

class Registry;

// A family of series that share a name, help text and label names. Series
// come into being when first set and stay until the process ends.
class Family {
 public:
  const std::string& name() const { return name_; }
  Kind kind() const { return kind_; }

  // Gauges.
  void set(const std::vector<std::string>& label_values, double value);
  // Counters and gauges.
  void add(const std::vector<std::string>& label_values, double delta);
  // Histograms.
  void observe(const std::vector<std::string>& label_values, double value);
  // The value of one counter or gauge series (0 when absent), for tests.
  double value(const std::vector<std::string>& label_values) const;

 private:
  friend class Registry;
  struct Series {
    double value = 0;
    std::vector<std::uint64_t> bucket_counts;  // histograms: per bound, not cumulative
    double sum = 0;
    std::uint64_t count = 0;
  };
  Family(std::string name, std::string help, Kind kind, std::vector<std::string> labels, std::vector<double> buckets);
  Series& series(const std::vector<std::string>& label_values);
  void write(std::string& out) const;

  std::string name_, help_;
  Kind kind_;
  std::vector<std::string> labels_;
  std::vector<double> buckets_;
  mutable std::mutex mutex_;
  std::map<std::vector<std::string>, Series> series_;
};

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers a family; a name registered twice returns the first family.
  // A family without labels exposes its one series from the start.
  Family& counter(const std::string& name, const std::string& help, std::vector<std::string> labels = {});
  Family& gauge(const std::string& name, const std::string& help, std::vector<std::string> labels = {});
  Family& histogram(const std::string& name, const std::string& help, std::vector<std::string> labels = {},
                    std::vector<double> buckets = default_buckets());

  // Adds the standard process_* metrics, read from /proc at each scrape.
  void enable_process_metrics();

  // The text exposition: families sorted by name, each with one HELP and one
  // TYPE line, series sorted by label values. Families without a series are left out.
  std::string expose() const;

  // Held by a collector while it writes one pass, so that a scrape sees the
  // pass whole or not at all, never some series updated and others not.
  [[nodiscard]] std::unique_lock<std::mutex> hold_scrapes() const { return std::unique_lock(pass_mutex_); }

 private:
  Family& add(const std::string& name, const std::string& help, Kind kind, std::vector<std::string> labels,
              std::vector<double> buckets);
  void refresh_process_metrics() const;

  mutable std::mutex pass_mutex_;  // before mutex_
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Family>> families_;
  bool process_metrics_ = false;
};

// Text helpers of the exposition format, exposed for tests.
std::string escape_help(const std::string& text);
std::string escape_label_value(const std::string& text);
// Shortest text that reads back as `value`; "+Inf", "-Inf", "NaN".
std::string format_value(double value);

}  // namespace cvbgp::metrics
