#include "commands/registry.h"

#include "commands/endpoint.h"
#include "commands/username.h"

namespace commands {
namespace {

Registry Build() {
  Registry registry;
  auto add = [&registry](std::unique_ptr<Cmd> command) {
    std::string name = command->Name();
    registry.emplace(std::move(name), std::move(command));
  };
  add(std::make_unique<EndpointCmd>());
  add(std::make_unique<UsernameCmd>());
  return registry;
}

}  // namespace

const Registry& Commands() {
  static const Registry registry = Build();
  return registry;
}

}  // namespace commands
