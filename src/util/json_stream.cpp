#include "util/json_stream.h"

#include <istream>
#include <streambuf>

#include <fmt/format.h>

#include "util/json_parse.h"

namespace util {
namespace {

// A bound on what waits for the parser: a few of a transfer's chunks.
constexpr std::size_t kMaxQueued = 256 << 10;

// The events passed on to the record, with the nesting bound and the parser's own failure
// kept here.
class Guard final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Guard(JsonEvents& inner) : inner_(inner) {}

  bool null() override { return inner_.null(); }
  bool boolean(bool value) override { return inner_.boolean(value); }
  bool number_integer(number_integer_t value) override { return inner_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return inner_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) override { return inner_.number_float(value, text); }
  bool string(string_t& value) override { return inner_.string(value); }
  bool binary(binary_t& value) override { return inner_.binary(value); }
  bool start_object(std::size_t size) override { return Deeper() && inner_.start_object(size); }
  bool key(string_t& value) override { return inner_.key(value); }
  bool end_object() override {
    --depth_;
    return inner_.end_object();
  }
  bool start_array(std::size_t size) override { return Deeper() && inner_.start_array(size); }
  bool end_array() override {
    --depth_;
    return inner_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) override {
    failure_ = Error(JsonFailureText(error));
    return false;
  }

  // Why the parse stopped, when the stop was the parser's or the bound's.
  const std::optional<Error>& failure() const { return failure_; }

 private:
  bool Deeper() {
    if (++depth_ <= kMaxJsonDepth) return true;
    failure_ = Error(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
    return false;
  }

  JsonEvents& inner_;
  int depth_ = 0;
  std::optional<Error> failure_;
};

}  // namespace

// The parser's characters: each chunk taken from the queue in turn, waiting for the next.
class JsonStream::Buffer final : public std::streambuf {
 public:
  explicit Buffer(JsonStream& stream) : stream_(stream) {}

 protected:
  int_type underflow() override {
    std::optional<std::string> next = stream_.Next();
    if (!next) return traits_type::eof();
    current_ = std::move(*next);
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_.front());
  }

 private:
  JsonStream& stream_;
  std::string current_;
};

JsonStream::~JsonStream() { (void)Finish(); }

Result<void> JsonStream::Push(std::string_view chunk) {
  if (chunk.empty()) return Ok();
  if (!parser_.joinable()) parser_ = std::thread([this] { Parse(); });
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [this] { return queued_ < kMaxQueued || parse_ended_; });
  if (parse_ended_) return *outcome_ ? Ok() : Result<void>(Error("the JSON value was refused"));
  queue_.emplace_back(chunk);
  queued_ += chunk.size();
  lock.unlock();
  changed_.notify_all();
  return Ok();
}

Result<void> JsonStream::Finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    input_ended_ = true;
  }
  changed_.notify_all();
  if (parser_.joinable()) {
    parser_.join();
  } else if (!outcome_) {
    Parse();  // no input came: the parser only has to say so, and cannot wait
  }
  return *outcome_;
}

std::optional<std::string> JsonStream::Next() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [this] { return !queue_.empty() || input_ended_; });
  if (queue_.empty()) return std::nullopt;
  std::string next = std::move(queue_.front());
  queue_.pop_front();
  queued_ -= next.size();
  lock.unlock();
  changed_.notify_all();
  return next;
}

void JsonStream::Parse() {
  Result<void> outcome = Ok();
  try {
    Buffer buffer(*this);
    std::istream in(&buffer);
    Guard guard(events_);
    bool whole = nlohmann::json::sax_parse(in, &guard, nlohmann::json::input_format_t::json, false);
    if (guard.failure()) {
      outcome = *guard.failure();
    } else {
      outcome = events_.Done();
      if (!whole && outcome) outcome = Error("the JSON value was refused");
    }
  } catch (const std::exception& e) {  // the record's own failure to allocate, say
    outcome = Error(e.what());
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    outcome_ = std::move(outcome);
    parse_ended_ = true;
  }
  changed_.notify_all();
}

}  // namespace util
