#pragma once
// Hadoop's error record, which WebHDFS and the YARN ResourceManager both send:
// {"RemoteException": {"exception": ..., "javaClassName": ..., "message": ...}}.

#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace services {

struct RemoteException {
  std::string Exception;  // the simple class name, such as "FileNotFoundException"
  std::string JavaClassName;
  std::string Message;
};

// Reads the record from an error answer's body; members it lacks stay empty. Fails for a
// body that is not the record's shape (a member of the wrong type), having read the rest.
util::Result<void> DecodeRemoteException(const nlohmann::json& body, RemoteException& exception);

}  // namespace services
