#include "metrics/registry.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace cvbgp::metrics {

const std::vector<double>& default_buckets() {
  static const std::vector<double> buckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
  return buckets;
}

std::string escape_help(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else
      out.push_back(c);
  }
  return out;
}

std::string escape_label_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out.push_back(c);
  }
  return out;
}

std::string format_value(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Whole numbers of up to 21 digits print plainly; others in their shortest form.
  if (value == std::floor(value) && std::fabs(value) < 1e21) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(buf, end) : "0";
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : "0";
}

Family::Family(std::string name, std::string help, Kind kind, std::vector<std::string> labels,
               std::vector<double> buckets)
    : name_(std::move(name)), help_(std::move(help)), kind_(kind), labels_(std::move(labels)), buckets_(std::move(buckets)) {
  if (labels_.empty()) series({});
}

Family::Series& Family::series(const std::vector<std::string>& label_values) {
  std::vector<std::string> key = label_values;
  key.resize(labels_.size());
  auto [it, inserted] = series_.try_emplace(std::move(key));
  if (inserted && kind_ == Kind::histogram) it->second.bucket_counts.assign(buckets_.size(), 0);
  return it->second;
}

void Family::set(const std::vector<std::string>& label_values, double value) {
  std::lock_guard lock(mutex_);
  series(label_values).value = value;
}

void Family::add(const std::vector<std::string>& label_values, double delta) {
  std::lock_guard lock(mutex_);
  series(label_values).value += delta;
}

void Family::observe(const std::vector<std::string>& label_values, double value) {
  std::lock_guard lock(mutex_);
  Series& s = series(label_values);
  for (std::size_t i = 0; i < buckets_.size(); ++i)
    if (value <= buckets_[i]) {
      ++s.bucket_counts[i];
      break;
    }
  s.sum += value;
  ++s.count;
}

double Family::value(const std::vector<std::string>& label_values) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> key = label_values;
  key.resize(labels_.size());
  auto it = series_.find(key);
  return it == series_.end() ? 0 : it->second.value;
}

namespace {

std::string label_text(const std::vector<std::string>& names, const std::vector<std::string>& values,
                       const std::string& extra_name = "", const std::string& extra_value = "") {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += out.empty() ? "{" : ",";
    out += names[i] + "=\"" + escape_label_value(values[i]) + "\"";
  }
  if (!extra_name.empty()) {
    out += out.empty() ? "{" : ",";
    out += extra_name + "=\"" + escape_label_value(extra_value) + "\"";
  }
  if (!out.empty()) out += "}";
  return out;
}

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::counter: return "counter";
    case Kind::gauge: return "gauge";
    case Kind::histogram: return "histogram";
  }
  return "untyped";
}

}  // namespace

void Family::write(std::string& out) const {
  std::lock_guard lock(mutex_);
  if (series_.empty()) return;
  out += "# HELP " + name_ + " " + escape_help(help_) + "\n";
  out += "# TYPE " + name_ + " " + std::string(kind_name(kind_)) + "\n";
  for (const auto& [values, s] : series_) {
    if (kind_ != Kind::histogram) {
      out += name_ + label_text(labels_, values) + " " + format_value(s.value) + "\n";
      continue;
    }
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
      cumulative += s.bucket_counts[i];
      out += name_ + "_bucket" + label_text(labels_, values, "le", format_value(buckets_[i])) + " " +
             std::to_string(cumulative) + "\n";
    }
    out += name_ + "_bucket" + label_text(labels_, values, "le", "+Inf") + " " + std::to_string(s.count) + "\n";
    out += name_ + "_sum" + label_text(labels_, values) + " " + format_value(s.sum) + "\n";
    out += name_ + "_count" + label_text(labels_, values) + " " + std::to_string(s.count) + "\n";
  }
}

Family& Registry::add(const std::string& name, const std::string& help, Kind kind, std::vector<std::string> labels,
                      std::vector<double> buckets) {
  std::lock_guard lock(mutex_);
  auto it = families_.find(name);
  if (it != families_.end()) return *it->second;
  auto* f = new Family(name, help, kind, std::move(labels), std::move(buckets));
  families_.emplace(name, std::unique_ptr<Family>(f));
  return *f;
}

Family& Registry::counter(const std::string& name, const std::string& help, std::vector<std::string> labels) {
  return add(name, help, Kind::counter, std::move(labels), {});
}

Family& Registry::gauge(const std::string& name, const std::string& help, std::vector<std::string> labels) {
  return add(name, help, Kind::gauge, std::move(labels), {});
}

Family& Registry::histogram(const std::string& name, const std::string& help, std::vector<std::string> labels,
                            std::vector<double> buckets) {
  return add(name, help, Kind::histogram, std::move(labels), std::move(buckets));
}

void Registry::enable_process_metrics() {
  counter("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.");
  gauge("process_resident_memory_bytes", "Resident memory size in bytes.");
  gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.");
  gauge("process_open_fds", "Number of open file descriptors.");
  gauge("process_max_fds", "Maximum number of open file descriptors.");
  gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.");
  std::lock_guard lock(mutex_);
  process_metrics_ = true;
}

void Registry::refresh_process_metrics() const {
  auto get = [&](const char* name) -> Family& { return *families_.at(name); };
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream in(text.substr(close + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(in)), std::istream_iterator<std::string>());
    // Fields after the command: state is f[0]; utime f[11], stime f[12], starttime f[19], vsize f[20], rss f[21].
    if (f.size() > 21) {
      double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
      double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
      get("process_cpu_seconds_total").set({}, (std::stod(f[11]) + std::stod(f[12])) / ticks);
      get("process_virtual_memory_bytes").set({}, std::stod(f[20]));
      get("process_resident_memory_bytes").set({}, std::stod(f[21]) * page);
      std::ifstream up("/proc/stat");
      std::string key;
      double btime = 0;
      while (up >> key)
        if (key == "btime") {
          up >> btime;
          break;
        }
      get("process_start_time_seconds").set({}, btime + std::stod(f[19]) / ticks);
    }
  }
  std::error_code ec;
  double fds = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++fds;
  get("process_open_fds").set({}, fds);
  get("process_max_fds").set({}, static_cast<double>(::sysconf(_SC_OPEN_MAX)));
}

std::string Registry::expose() const {
  std::lock_guard pass(pass_mutex_);
  std::lock_guard lock(mutex_);
  if (process_metrics_) refresh_process_metrics();
  std::string out;
  for (const auto& [name, family] : families_) family->write(out);
  return out;
}

}  // namespace cvbgp::metrics
