/*
 * Sends one command at a time over a blocking hiredis connection and copies each reply into a
 * value the caller owns. The constructor connects or throws, so a constructed object holds a
 * context until its destructor frees it. The query helpers all go through run, which throws when
 * hiredis yields no reply but hands back a server error reply as an ordinary Answer.
 */
#pragma once

// A plain hiredis connection for tests to look at the server directly,
// independent of the pool under test.

#include <hiredis/hiredis.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::testing {

class RawRedis {
 public:
  explicit RawRedis(std::uint16_t port) {
    c_ = redisConnect("127.0.0.1", port);
    if (c_ == nullptr || c_->err != 0) {
      std::string why = c_ != nullptr ? c_->errstr : "out of memory";
      if (c_ != nullptr) redisFree(c_);
      throw std::runtime_error("raw redis connect: " + why);
    }
  }
  ~RawRedis() { redisFree(c_); }
  RawRedis(const RawRedis&) = delete;
  RawRedis& operator=(const RawRedis&) = delete;

  struct Answer {
    int type = REDIS_REPLY_NIL;
    std::string str;
    long long integer = 0;
    bool nil() const { return type == REDIS_REPLY_NIL; }
  };

  // Arguments go out with explicit lengths, so spaces and zero bytes arrive intact.
  Answer run(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    auto* r = static_cast<redisReply*>(
        redisCommandArgv(c_, static_cast<int>(args.size()), argv.data(), lens.data()));
    if (r == nullptr) throw std::runtime_error(std::string("raw redis: ") + c_->errstr);
    Answer a;
    a.type = r->type;
    // Integer and nil replies carry no text. The copy by length keeps embedded zero bytes and has
    // to precede freeReplyObject.
    if (r->str != nullptr) a.str.assign(r->str, r->len);
    a.integer = r->integer;
    freeReplyObject(r);
    return a;
  }

  // The raw bytes stored under `key`, or "<nil>".
  std::string get(const std::string& key) {
    Answer a = run({"GET", key});
    return a.nil() ? "<nil>" : a.str;
  }
  long long ttl(const std::string& key) { return run({"TTL", key}).integer; }
  bool exists(const std::string& key) { return run({"EXISTS", key}).integer == 1; }
  // connected_clients of INFO clients, this connection included.
  long long connected_clients() {
    std::string info = run({"INFO", "clients"}).str;
    auto at = info.find("connected_clients:");
    if (at == std::string::npos) throw std::runtime_error("INFO clients without connected_clients");
    // 18 is the length of "connected_clients:"; stoll stops at the line end after the digits.
    return std::stoll(info.substr(at + 18));
  }

 private:
  redisContext* c_ = nullptr;
};

}  // namespace orvanta::testing
