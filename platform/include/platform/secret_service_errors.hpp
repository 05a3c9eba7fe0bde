#pragma once
// How the Secret Service keystore turns libsecret's and D-Bus's errors into its error texts.

#include <glib.h>

#include <string>
#include <string_view>

namespace kivora_platform {

// True for the errors by which the user or a policy refused this program access: a locked keyring or item
// (the user declined to unlock it), a D-Bus access denial or failed authentication, an authorisation that
// needs an interaction the caller did not allow, a portal that did not allow the call, a permission error.
bool secret_service_refuses_access(const GError* error);

// The error's message (fallback when there is none), after kKeystoreAccessRefused when the error refuses
// access; frees the error.
std::string secret_service_error_text(GError* error, std::string_view fallback);

} // namespace kivora_platform
