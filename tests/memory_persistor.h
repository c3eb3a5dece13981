#pragma once
// Settings held in memory for one test run: what is saved is what the next load returns.

#include <nlohmann/json.hpp>

#include "plugin/persistor.h"

namespace test_support {

class MemoryPersistor final : public plugin::Persistor {
 public:
  explicit MemoryPersistor(nlohmann::json content) : content_(std::move(content)) {}
  bool Exists() const override { return true; }
  util::Result<nlohmann::json> Load(const nlohmann::json&) override { return content_; }
  util::Result<nlohmann::json> Update(const Change& change) override {
    change(content_);
    return content_;
  }

 private:
  nlohmann::json content_;
};

}  // namespace test_support
