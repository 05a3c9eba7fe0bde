#include "kivora_lib/command_names.hpp"

namespace kivora_lib {
namespace {

constexpr CommandRun S = CommandRun::sync;
constexpr CommandRun A = CommandRun::async;

constexpr CommandName names[] = {
    // shell commands
    {"read_file_bytes", S, true},
    {"write_file_bytes", S, false},
    {"write_new_file", S, false},
    {"path_exists", S, false},
    {"list_pdfs_under", S, false},
    {"open_output_sidecar", S, false},
    {"open_output_folder", S, false},
    {"print_will_hand_off", S, false},
    {"set_unsaved_state", S, false},
    {"take_pending_open_paths", S, false},
    {"list_recent_file_names", S, false},
    {"open_recent_file", S, false},
    {"menu_sync", S, false},
    {"pick_open_path", A, false},
    {"pick_save_path", A, false},
    {"pick_save_dir", A, false},
    {"pick_source_dir", A, false},
    {"read_review_session", S, false},
    {"write_review_session", S, false},
    {"list_review_sessions", S, false},
    {"read_signatures", S, false},
    {"write_signatures", S, false},
    {"ocr_languages_list", S, false},
    {"ocr_language_pick_and_review", A, false},
    {"ocr_language_confirm_add", S, false},
    {"ocr_language_cancel_add", S, false},
    {"ocr_language_remove", S, false},
    // commands of other subsystems
    {"create_new_signing_key", A, false},
    {"remove_signing_keys", A, false},
    {"redact_pdf", A, false},
    {"prepare_candidate", A, false},
    {"candidate_bytes", S, true},
    {"finalize_candidate", A, false},
    {"abort_candidate", S, false},
    {"pending_delivery_bytes", S, true},
    {"commit_delivery", A, false},
    {"abort_delivery", S, false},
    {"encrypt_pdf", A, true},
    {"decrypt_pdf", A, true},
    {"print_pdf", A, false},
    {"check_pdf", A, false},
    {"cancel_check", S, false},
    {"save_check_report", A, false},
    {"verify_audit", A, false},
    {"export_certificate", A, false},
    {"verify_signature", A, false},
    {"privilege_log_entries", A, false},
    {"sign_pdf", A, false},
    {"import_signing_certificate", A, false},
    {"verify_anchor", S, false},
    {"confirm_timestamp_server", A, false},
    {"batch_terms_mac", A, false},
    {"write_batch_manifest", A, false},
    {"read_batch_manifest", A, false},
    {"verify_batch_manifest", A, false},
    {"output_attachments_clean", A, false},
    {"matter_profiles_list", S, false},
    {"matter_profile_get", S, false},
    {"matter_profile_save", S, false},
    {"matter_profile_delete", S, false},
    {"matter_profile_duplicate", S, false},
    {"matter_profile_effective", S, false},
    {"matter_profile_export", A, false},
    {"matter_profile_import_preview", S, false},
    {"matter_profile_import_commit", S, false},
    {"term_regex_find", A, false},
    {"cancel_term_regex_find", S, false},
    {"proposals_list", A, false},
    {"proposals_resolve", S, false},
    {"connected_clients_list", A, false},
    {"set_accept_in_app", S, false},
    {"get_accept_in_app", S, false},
    {"proposals_state_dir", S, false},
    {"proposals_presence_ok", S, false},
    {"proposals_state_dir_warning", S, false},
};

} // namespace

std::span<const CommandName> command_names() {
    return names;
}

std::optional<CommandName> find_command_name(std::string_view name) {
    for (const auto& n : names)
        if (n.name == name) return n;
    return std::nullopt;
}

} // namespace kivora_lib
