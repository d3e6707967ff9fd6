// Device instances: listing, a sighting matched to a known device or a new one, a device
// the user binds by hand, and renaming.
#include <algorithm>

#include "command_frame.h"
#include "commands.h"
#include "library/paths_names.h"
#include "library/record_io.h"
#include "library/records.h"
#include "readers.h"
#include "replies.h"
#include "service.h"

namespace kestrine::libsvc {

namespace lib = kestrine::library;
using shell::Reply;
using namespace frame;    // NOLINT: the frame's helpers
using namespace replies;  // NOLINT: the shared reply writers

namespace {

using A = LibraryAccess;

// ---------------------------------------------------------------------------------------
// Devices.

Result<lib::DeviceInstance> sighted_body(lib::Library& l, const DeviceSighting& s) {
  // All three names are validated before any lookup, and the validated values, not the raw ones in
  // the sighting, are what gets matched and stored.
  auto family = lib::validate_device_name("familyId", s.familyId);
  if (!family) return family.take_error();
  auto model = lib::validate_device_name("modelId", s.modelId);
  if (!model) return model.take_error();
  auto name = lib::validate_device_name("name", s.name);
  if (!name) return name.take_error();
  // A serial made only of white space counts as no serial, so it can never match or be stored as
  // an identity.
  std::optional<std::string> serial;
  if (s.serial) {
    std::string t = lib::trim_white_space(*s.serial);
    if (!t.empty()) serial = std::move(t);
  }
  // Without a serial nothing tells two units of one model apart, so the answer is an Unresolved
  // instance under the shared kUnassignedDevice id. It returns before write_device, so such a
  // sighting records nothing.
  if (!serial) {
    auto d = lib::new_device_instance(*l.clock, *family, *model, *name, std::nullopt, lib::DeviceIdentity::Unresolved);
    d.id = std::string(lib::kUnassignedDevice);
    return d;
  }
  // The strictest match comes first: family, serial and model all equal. The looser searches below
  // run only when this finds nothing.
  const lib::DeviceInstance* found = nullptr;
  for (const auto& [id, d] : l.devices) {
    if (d.serial && d.familyId == *family && *d.serial == *serial && d.modelId == *model) {
      found = &d;
      break;
    }
  }
  // A record whose model equals its family carries no specific model yet. A sighting of family
  // "x", model "x2", serial "7" therefore matches a record "x", "x", "7", while a record with
  // another specific model, such as "x3", does not match and a new device is made.
  if (!found && *model != *family) {
    for (const auto& [id, d] : l.devices) {
      if (d.serial && d.familyId == *family && *d.serial == *serial && d.modelId == *family) {
        found = &d;
        break;
      }
    }
  } else if (!found) {
    // Here the sighting itself names only the family, so a device of that family with this serial
    // will do, but only if there is exactly one. With two candidates found points at the last one
    // seen, which would be a guess, so it is reset and a new device is made.
    int count = 0;
    for (const auto& [id, d] : l.devices) {
      if (lib::device_has_serial(d, *family, *serial)) {
        ++count;
        found = &d;
      }
    }
    if (count != 1) found = nullptr;
  }
  lib::DeviceInstance out;
  if (found) {
    // A known device keeps its id and its stored name; the sighted name is used only for a new
    // device, so a later sighting does not undo a rename.
    out = *found;
    out.lastSeenAt = l.now_ms();
    // Fills in the specific model on a record that had only the family, so the next such sighting
    // matches in the first search.
    if (out.modelId == *family && *model != *family) out.modelId = *model;
  } else {
    out = lib::new_device_instance(*l.clock, *family, *model, *name, serial, lib::DeviceIdentity::Verified);
  }
  if (auto st = lib::write_device(l, out); !st) return st.take_error();
  return out;
}

// Unlike a sighting, this looks for no existing device: each call makes a new UserBound instance.
// It has no serial, so the first two searches in sighted_body pass over it.
Result<lib::DeviceInstance> bind_body(lib::Library& l, const std::string& f, const std::string& m,
                                      const std::string& n) {
  auto family = lib::validate_device_name("familyId", f);
  if (!family) return family.take_error();
  auto model = lib::validate_device_name("modelId", m);
  if (!model) return model.take_error();
  auto name = lib::validate_device_name("name", n);
  if (!name) return name.take_error();
  auto d = lib::new_device_instance(*l.clock, *family, *model, *name, std::nullopt, lib::DeviceIdentity::UserBound);
  if (auto st = lib::write_device(l, d); !st) return st.take_error();
  return d;
}

Result<lib::DeviceInstance> device_rename_body(lib::Library& l, const std::string& id, const std::string& n) {
  // The id is looked up before the name is checked, so an unknown device is reported as not found
  // even when the name is bad too.
  auto it = l.devices.find(id);
  if (it == l.devices.end()) return LibraryError::not_found("device " + id);
  auto name = lib::validate_device_name("name", n);
  if (!name) return name.take_error();
  // The new name goes on a copy that is handed to write_device; the map entry is not edited here.
  lib::DeviceInstance d = it->second;
  d.name = *name;
  if (auto st = lib::write_device(l, d); !st) return st.take_error();
  return d;
}

// ---------------------------------------------------------------------------------------
// The commands.

void cmd_devices_list(Call&& c) {
  guarded<std::vector<lib::DeviceInstance>>(
      std::move(c), A::Read,
      [](lib::Library& l) -> Result<std::vector<lib::DeviceInstance>> {
        std::vector<lib::DeviceInstance> out;
        for (const auto& [id, d] : l.devices) out.push_back(d);
        // Oldest first, with the id breaking ties, so the order does not depend on how the map
        // iterates. Devices created at 5 (b), 5 (a) and 3 (c) come out as c, a, b.
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
          return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
        });
        return out;
      },
      [](std::vector<lib::DeviceInstance>& ds) {
        return written_reply([&](Writer& w) {
          w.begin_array();
          for (const auto& d : ds) lib::write_device_instance(w, d);
          w.end_array();
        });
      });
}

void cmd_device_sighted(Call&& c) {
  auto s = arg_record<DeviceSighting>(c, "sighting", read_device_sighting);
  if (!s) return;
  guarded<lib::DeviceInstance>(
      std::move(c), A::Write, [s = std::move(*s)](lib::Library& l) { return sighted_body(l, s); }, device_reply);
}

// Each argument must be read before guarded is called, because the call object is moved into it.
void cmd_device_bind(Call&& c) {
  auto f = arg_text(c, "familyId");
  if (!f) return;
  auto m = arg_text(c, "modelId");
  if (!m) return;
  auto n = arg_text(c, "name");
  if (!n) return;
  guarded<lib::DeviceInstance>(
      std::move(c), A::Write,
      [f = std::move(*f), m = std::move(*m), n = std::move(*n)](lib::Library& l) { return bind_body(l, f, m, n); },
      device_reply);
}

void cmd_device_rename(Call&& c) {
  auto id = arg_text(c, "id");
  if (!id) return;
  auto n = arg_text(c, "name");
  if (!n) return;
  guarded<lib::DeviceInstance>(
      std::move(c), A::Write,
      [id = std::move(*id), n = std::move(*n)](lib::Library& l) { return device_rename_body(l, id, n); },
      device_reply);
}

}  // namespace

// The table is static, so the returned span stays valid after the function ends.
std::span<const Command> device_commands() {
  static constexpr Command kTable[] = {
      {"devices_list", cmd_devices_list},
      {"device_sighted", cmd_device_sighted},
      {"device_bind", cmd_device_bind},
      {"device_rename", cmd_device_rename},
  };
  return kTable;
}

}  // namespace kestrine::libsvc
