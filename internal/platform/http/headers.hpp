#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::platform::http {

// HTTP header fields: names compared without regard to ASCII letter case,
// kept in insertion order, a name may carry several values. Names go out on
// the wire spelled as they were set or added.
//
// Views returned by get() and values() stay valid until the Headers change.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // The first value of `name`, or "" when it is absent (use has() to tell an
  // empty value from a missing one).
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Every value of `name`, in insertion order.
  std::vector<std::string_view> values(std::string_view name) const;

  // Replaces every value of `name` with `value` (keeping the position of the
  // first one, or appending when absent).
  void set(std::string_view name, std::string_view value);
  // Adds one more value for `name`, after all existing fields.
  void add(std::string_view name, std::string_view value);
  // Removes every value of `name`.
  void remove(std::string_view name);
  void clear() { fields_.clear(); }
  // Room for `n` fields in all, so that adding them allocates the list once.
  void reserve(std::size_t n) { fields_.reserve(n); }

  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace orvanta::platform::http
