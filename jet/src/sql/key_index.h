// An in-memory map from a column's values to the rows holding them, keyed as "=" compares:
// whole numbers (also Yes/No, dates and integral doubles) by their value, everything else by
// its equality key. Used for the key maps of table snapshots, the probe side of joins and
// FindFirst. Plain value type; one thread at a time.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "jet/field.h"
#include "sql/eval.h"

namespace jet::sql {

class KeyIndex {
 public:
  void Reserve(size_t n) { ints_.reserve(n); }
  // Nulls are never entered: "=" never finds them.
  void Add(const jet::Value& v, uint32_t row) {
    if (v.is_null()) return;
    int64_t i;
    if (Integral(v, &i))
      ints_[i].push_back(row);
    else
      others_[EqualityKey(v)].push_back(row);
  }
  const std::vector<uint32_t>* Find(const jet::Value& v) const {
    if (v.is_null()) return nullptr;
    int64_t i;
    if (Integral(v, &i)) {
      auto it = ints_.find(i);
      return it == ints_.end() ? nullptr : &it->second;
    }
    auto it = others_.find(EqualityKey(v));
    return it == others_.end() ? nullptr : &it->second;
  }

 private:
  static bool Integral(const jet::Value& v, int64_t* out) {
    using K = jet::Value::Kind;
    if (v.kind() == K::kInt || v.kind() == K::kBool) {
      *out = v.AsInt();
      return true;
    }
    if (v.kind() == K::kDouble || v.kind() == K::kDate || v.kind() == K::kCurrency) {
      const double d = v.AsDouble();
      if (d == std::trunc(d) && std::fabs(d) < 9.0e15) {
        *out = static_cast<int64_t>(d);
        return true;
      }
    }
    return false;
  }

  std::unordered_map<int64_t, std::vector<uint32_t>> ints_;
  std::unordered_map<std::string, std::vector<uint32_t>> others_;
};

}  // namespace jet::sql
