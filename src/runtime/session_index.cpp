#include "runtime/session_index.h"

#include <limits>

namespace kelo {

namespace {

constexpr std::string_view k_sessions_key = "sessions";

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

std::optional<std::string_view> text_of(const JsonItem& entry, std::string_view key) {
    const JsonItemMember* member = entry.member(key);
    return member ? member->text : std::nullopt;
}

bool has_id(const JsonItem& entry, std::string_view session_id) {
    return entry.is_object && text_of(entry, "id") == session_id;
}

std::optional<std::string> parent_in(std::optional<std::string_view> parent) {
    if (!parent || parent->empty()) return std::nullopt;
    return std::string(*parent);
}

uint64_t updated_turns(const JsonItem& entry, const SessionIndexUpdate& update) {
    const JsonItemMember* turns = entry.member("turns");
    const std::optional<uint64_t> count = turns ? turns->count : std::nullopt;
    return count ? saturating_add(*count, update.turns_to_add) : update.turns_to_add;
}

// The update's entry text, from the members of the entry as they stand in `text`.
std::string updated_entry(std::string_view text, const JsonItem& entry, const SessionIndexUpdate& update) {
    std::vector<std::pair<std::string_view, std::string_view>> own;
    own.reserve(entry.members.size());
    for (const JsonItemMember& member : entry.members) {
        own.emplace_back(member.key, text.substr(member.begin, member.end - member.begin));
    }
    std::vector<JsonTextMember> given;
    const std::optional<std::string_view> first_prompt = text_of(entry, "first_prompt");
    if (update.first_prompt && (!first_prompt || first_prompt->empty())) {
        given.push_back(text_member("first_prompt", *update.first_prompt));
    }
    given.push_back(count_member("turns", updated_turns(entry, update)));
    given.push_back(text_member("updated_at", update.date));
    std::string printed;
    JsonTextPrinter printer = JsonTextPrinter::into(printed, JsonStyle::Pretty);
    print_merged_object(printer, own, given, k_root_array_item_depth);
    return printed;
}

std::string new_entry(const SessionIndexUpdate& update) {
    const JsonTextMember members[] = {
        text_member("created_at", update.date),
        text_member("first_prompt", update.first_prompt.value_or("")),
        text_member("forked_from_turn_id", update.forked_from_turn_id.value_or("")),
        text_member("id", update.session_id),
        text_member("parent_session_id", update.parent_session_id.value_or("")),
        count_member("turns", update.turns_to_add),
        text_member("updated_at", update.date),
    };
    std::string printed;
    JsonTextPrinter printer = JsonTextPrinter::into(printed, JsonStyle::Pretty);
    print_merged_object(printer, {}, members, k_root_array_item_depth);
    return printed;
}

} // namespace

bool SessionIndexReader::append_sessions(const std::string& index_text, std::string& out) {
    return m_reader.append_array(index_text, k_sessions_key, out);
}

std::optional<IndexedParent> SessionIndexReader::parent_of(const std::string& index_text, std::string_view session_id) {
    std::optional<std::pair<bool, IndexedParent>> found = lookup(index_text, session_id);
    if (!found) return std::nullopt;
    return std::move(found->second);
}

std::optional<bool> SessionIndexReader::has_entry(const std::string& index_text, std::string_view session_id) {
    const std::optional<std::pair<bool, IndexedParent>> found = lookup(index_text, session_id);
    if (!found) return std::nullopt;
    return found->first;
}

std::optional<std::pair<bool, IndexedParent>> SessionIndexReader::lookup(const std::string& index_text,
                                                                        std::string_view session_id) {
    bool found = false;
    IndexedParent parent;
    const bool taken = m_reader.each_item(index_text, k_sessions_key, [&](const JsonItem& entry) {
        if (found || !has_id(entry, session_id)) return;
        found = true;
        parent.parent_session_id = parent_in(text_of(entry, "parent_session_id"));
    });
    if (!taken) return std::nullopt;
    return std::pair(found, std::move(parent));
}

std::optional<UpdatedEntry> SessionIndexReader::update(std::string& index_text, const SessionIndexUpdate& update) {
    // Where the update goes: the bytes from `begin` to `end` (the entry, or
    // nothing where a new one goes) become `text`.
    struct Place {
        size_t begin = 0;
        size_t end = 0;
        std::string text;
        UpdatedEntry entry;
    };
    std::optional<Place> place;
    const std::optional<PrettyArray> sessions =
        check_pretty_print(index_text, k_sessions_key, [&](const JsonItem& entry, size_t begin, size_t end) {
            if (place || !has_id(entry, update.session_id)) return;
            place = Place{begin, end, updated_entry(index_text, entry, update),
                          UpdatedEntry{parent_in(text_of(entry, "parent_session_id")), true, updated_turns(entry, update)}};
        });
    if (!sessions) return std::nullopt;
    if (!place) {
        place = Place{sessions->after_last, sessions->after_last, pretty_array_addition(*sessions, new_entry(update)),
                      UpdatedEntry{parent_in(update.parent_session_id), false, update.turns_to_add}};
    }
    index_text.replace(place->begin, place->end - place->begin, place->text);
    return std::move(place->entry);
}

} // namespace kelo
