// The commands of the "fenwright-library" plugin that live beside their own helpers; the
// plugin's one command table (commands.cpp) names them with the rest.
#pragma once

namespace kestrine::libsvc {

struct Call;

// The recycle bin and the expiry purge (recycle_commands.cpp).
void cmd_recycle_list(Call&& c);
void cmd_recycle_restore(Call&& c);
void cmd_recycle_undo_delete(Call&& c);
void cmd_recycle_pin(Call&& c);
void cmd_recycle_delete(Call&& c);
void cmd_recycle_empty(Call&& c);
void cmd_purge_expired(Call&& c);
void cmd_recycle_capture(Call&& c);
void cmd_recycle_assign_device(Call&& c);
void cmd_recycle_plan_restore(Call&& c);
void cmd_recycle_finish_capture_restore(Call&& c);
void cmd_recycle_put_app_item(Call&& c);
void cmd_recycle_begin_app_restore(Call&& c);
void cmd_recycle_finish_app_restore(Call&& c);
void cmd_recycle_cancel_app_restore(Call&& c);
void cmd_recycle_import_legacy(Call&& c);

// Save a Copy (save_copy.cpp).
void cmd_save_copy(Call&& c);
void cmd_save_copy_entry(Call&& c);
void cmd_save_copy_entries(Call&& c);
void cmd_save_copy_available(Call&& c);

}  // namespace kestrine::libsvc
