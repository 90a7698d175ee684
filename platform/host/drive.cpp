#include "platform/host/drive.h"

namespace host {

std::unique_ptr<pc::Drive> open_drive(const std::string&, const std::string&) { return nullptr; }
std::unique_ptr<pc::Drive> open_working_drive() { return nullptr; }

}  // namespace host
