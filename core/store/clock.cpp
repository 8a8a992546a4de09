#include "core/store/clock.h"

#include <unicode/basictz.h>
#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>

#include <chrono>
#include <stdexcept>

namespace tomelin::store {

struct TimeZone::Impl {
  std::unique_ptr<icu::TimeZone> zone;
  // ICU calendars are not safe to share between threads; each call makes its own from the zone.
  std::unique_ptr<icu::GregorianCalendar> calendar() const {
    UErrorCode status = U_ZERO_ERROR;
    auto cal = std::make_unique<icu::GregorianCalendar>(zone->clone(), status);
    if (U_FAILURE(status)) throw std::runtime_error("Could not set up the calendar");
    // A proleptic Gregorian calendar, as ISO dates are.
    cal->setGregorianChange(-8.64e15, status);
    return cal;
  }
};

TimeZone::TimeZone(const std::string& id) : impl_(std::make_unique<Impl>()) {
  if (id.empty()) {
    // ICU reads TZ (and /etc/localtime without it), so the process zone follows the environment.
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    impl_->zone.reset(icu::TimeZone::createDefault());
  } else {
    impl_->zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
  }
}

TimeZone::~TimeZone() = default;

std::string TimeZone::id() const {
  icu::UnicodeString id;
  impl_->zone->getID(id);
  std::string out;
  id.toUTF8String(out);
  return out;
}

namespace {

constexpr int64_t kDayMillis = 86'400'000;

int64_t floorDivide(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// The calendar's fields are those of the instant moved by the zone's offset there, on the proleptic
// Gregorian calendar: computed here directly, since building a calendar for each time read costs far more.
LocalTime TimeZone::toLocal(int64_t utcMs) const {
  int64_t local = utcMs + offsetMs(utcMs);
  int64_t days = floorDivide(local, kDayMillis);
  int64_t rest = local - days * kDayMillis;
  // Days to a civil date (Howard Hinnant's algorithm).
  int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  LocalTime t;
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (t.month <= 2 ? 1 : 0));
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.hour = static_cast<int>(rest / 3'600'000);
  t.minute = static_cast<int>(rest / 60'000 % 60);
  t.second = static_cast<int>(rest / 1000 % 60);
  t.millisecond = static_cast<int>(rest % 1000);
  t.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  return t;
}

int64_t TimeZone::toUtc(const LocalTime& local) const {
  auto cal = impl_->calendar();
  UErrorCode status = U_ZERO_ERROR;
  cal->clear();
  cal->set(UCAL_EXTENDED_YEAR, local.year);
  cal->set(UCAL_MONTH, local.month - 1);
  cal->set(UCAL_DATE, local.day);
  cal->set(UCAL_HOUR_OF_DAY, local.hour);
  cal->set(UCAL_MINUTE, local.minute);
  cal->set(UCAL_SECOND, local.second);
  cal->set(UCAL_MILLISECOND, local.millisecond);
  UDate ms = cal->getTime(status);
  if (U_FAILURE(status)) throw std::runtime_error("Could not convert the local time");
  return static_cast<int64_t>(ms);
}

int64_t TimeZone::offsetMs(int64_t utcMs) const {
  UErrorCode status = U_ZERO_ERROR;
  int32_t raw = 0, dst = 0;
  impl_->zone->getOffset(static_cast<UDate>(utcMs), false, raw, dst, status);
  if (U_FAILURE(status)) throw std::runtime_error("Could not read the zone's offset");
  return static_cast<int64_t>(raw) + dst;
}

std::optional<int64_t> TimeZone::nextTransitionMs(int64_t utcMs) const {
  if (const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(impl_->zone.get())) {
    icu::TimeZoneTransition transition;
    if (!basic->getNextTransition(static_cast<UDate>(utcMs), false, transition)) return std::nullopt;
    return static_cast<int64_t>(transition.getTime());
  }
  // A zone that cannot list its changes: every quarter hour may be one.
  int64_t quarter = utcMs / 900'000 - (utcMs % 900'000 < 0 ? 1 : 0);
  return (quarter + 1) * 900'000;
}

SystemClock::SystemClock() : zone_("") {}

int64_t SystemClock::nowMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t SystemClock::monotonicMs() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

FakeClock::FakeClock(int64_t nowMs, const std::string& zoneId)
    : now_(nowMs), zone_(std::make_unique<TimeZone>(zoneId)) {}

int64_t FakeClock::nowMs() const {
  std::lock_guard lock(mutex_);
  return now_;
}

int64_t FakeClock::monotonicMs() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void FakeClock::set(int64_t nowMs) {
  std::lock_guard lock(mutex_);
  if (nowMs > now_) monotonic_ += nowMs - now_;
  now_ = nowMs;
}

void FakeClock::advance(int64_t ms) {
  std::lock_guard lock(mutex_);
  now_ += ms;
  monotonic_ += ms;
}

void FakeClock::setZone(const std::string& zoneId) { zone_ = std::make_unique<TimeZone>(zoneId); }

}  // namespace tomelin::store
