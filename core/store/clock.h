// The one source of time for the core: wall time, monotonic time and the local time zone.
// Tests hand in a FakeClock to set all three; the program uses SystemClock, which follows TZ.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tomelin::store {

// A local calendar date and wall-clock time, without a zone.
struct LocalTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int weekday = 4;  // 0 = Sunday
};

class TimeZone {
 public:
  explicit TimeZone(const std::string& id);  // an IANA id such as "Europe/Berlin"; "" = the process zone
  ~TimeZone();
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

  std::string id() const;
  LocalTime toLocal(int64_t utcMs) const;
  // The UTC instant of a local wall-clock time. In a gap (clocks jumping forward) the time after the
  // gap is taken; in an overlap the first of the two instants.
  int64_t toUtc(const LocalTime& local) const;
  // The zone's offset from UTC at an instant, daylight saving included (cheap: no calendar is built).
  int64_t offsetMs(int64_t utcMs) const;
  // The first instant after utcMs at which the zone's rules change (the offset usually changes there);
  // nothing when they never change again.
  std::optional<int64_t> nextTransitionMs(int64_t utcMs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t nowMs() const = 0;        // milliseconds since 1970-01-01T00:00:00Z
  virtual int64_t monotonicMs() const = 0;  // never goes back; only differences mean something
  virtual const TimeZone& zone() const = 0;
};

class SystemClock final : public Clock {
 public:
  SystemClock();
  int64_t nowMs() const override;
  int64_t monotonicMs() const override;
  const TimeZone& zone() const override { return zone_; }

 private:
  TimeZone zone_;
};

// A clock the tests move by hand.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t nowMs = 0, const std::string& zoneId = "UTC");
  int64_t nowMs() const override;
  int64_t monotonicMs() const override;
  const TimeZone& zone() const override { return *zone_; }

  void set(int64_t nowMs);
  void advance(int64_t ms);
  void setZone(const std::string& zoneId);

 private:
  mutable std::mutex mutex_;
  int64_t now_;
  int64_t monotonic_ = 0;
  std::unique_ptr<TimeZone> zone_;
};

// Another clock's time moved forward by what was added: the end-to-end tests' clock control (which exists
// only when the program is started with TOMELIN_TEST_CLOCK=1) moves the tracker's and the focus timer's time
// this way, so that they never wait in real time.
class AdvancedClock final : public Clock {
 public:
  explicit AdvancedClock(Clock& base) : base_(base) {}
  int64_t nowMs() const override { return base_.nowMs() + offset_; }
  int64_t monotonicMs() const override { return base_.monotonicMs() + offset_; }
  const TimeZone& zone() const override { return base_.zone(); }
  void advance(int64_t ms) { offset_ += ms; }

 private:
  Clock& base_;
  std::atomic<int64_t> offset_{0};
};

}  // namespace tomelin::store
