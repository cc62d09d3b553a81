// The Seatbelt profile's fixed pieces and the runtime kernel record's note,
// byte for byte. "{}" marks where values go, in order.
#pragma once

#include <span>
#include <string_view>

namespace kelo::sandbox_texts {

// The profile's fixed lines before the deny lines, in order; the network
// line (empty) goes between the sixth and the seventh.
extern const std::span<const std::string_view> lines_before_network;
extern const std::string_view read_line;
// One location that stays unreadable: a quoted path.
extern const std::string_view deny_line;
// The writable places: "(subpath {})" items joined by blanks.
extern const std::string_view write_line;
extern const std::string_view writable_item;
// "kelo-seatbelt-{mode}-{nanos}.sb"
extern const std::string_view profile_name;

// Under the home folder, in the order of the deny lines.
extern const std::span<const std::string_view> denied_locations;

// The record's note where bubblewrap confines commands, and where it cannot.
extern const std::string_view platform_note;
extern const std::string_view platform_note_unconfined;
// What the confinement record says of itself.
extern const std::string_view confinement_scope;
extern const std::string_view confinement_writable;

} // namespace kelo::sandbox_texts
