// A scope guard for one workspace field: it holds a new value while the
// guard lives and gets its old one back on every way out, an error included.
#pragma once

namespace veskal {

template <typename T>
class ScopedValue {
 public:
  ScopedValue(T& place, T value) : place_(place), saved_(place) { place_ = value; }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;
  ~ScopedValue() { place_ = saved_; }

 private:
  T& place_;
  T saved_;
};

}  // namespace veskal
