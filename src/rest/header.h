#pragma once
// HTTP header fields: names compared without regard to case, each with its values in
// the order they were added.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rest {

// "content-TYPE" -> "Content-Type": the first letter and every letter after a hyphen
// upper case, the rest lower case.
std::string CanonicalHeaderKey(std::string_view name);

// Orders header names without regard to case.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// A header collection. Lookups ignore the case of names; iteration is in name order.
// A plain value type: not safe for concurrent modification.
class Header {
 public:
  using Map = std::map<std::string, std::vector<std::string>, CaseInsensitiveLess>;

  // Appends a value to `name`.
  void Add(std::string_view name, std::string value);
  // Replaces every value of `name` by `value`.
  void Set(std::string_view name, std::string value);
  // Removes `name` and all its values.
  void Del(std::string_view name);
  // Whether `name` has at least been added (possibly with an empty value).
  bool Has(std::string_view name) const;
  // The first value of `name`, or "" when there is none.
  std::string Get(std::string_view name) const;
  // Every value of `name`, in order; empty when there is none.
  std::vector<std::string> Values(std::string_view name) const;

  // Iteration yields (name, values) pairs in name order.
  bool empty() const { return values_.empty(); }
  Map::const_iterator begin() const { return values_.begin(); }
  Map::const_iterator end() const { return values_.end(); }

 private:
  Map values_;
};

}  // namespace rest
