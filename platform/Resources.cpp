/*
 * Keeps one table for the whole process, with data keyed by type and id and strings keyed by id.
 * Registering and looking up take the same mutex; FindResource asks FindModuleResource before it
 * locks and falls back to the table.
 */
#include "platform/Resources.h"

#include <map>
#include <mutex>
#include <utility>

namespace platform {
namespace {

// Registration happens during static initialisation, lookups later from any thread.
struct Registry {
    std::mutex mutex;
    std::map<std::pair<std::string, int>, ResourceData, std::less<>> data;
    std::map<int, std::string> strings;
};

Registry& TheRegistry() {
    // Built on the first call, so static initialisers in other source files can register in
    // whatever order they run.
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterResource(std::string_view type, int id, const unsigned char* begin,
                      const unsigned char* end) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Only the pointer and the size are kept, so the bytes must outlive every lookup. Registering
    // the same key again replaces the entry.
    registry.data[{std::string(type), id}] =
        ResourceData{begin, static_cast<std::size_t>(end - begin)};
}

void RegisterResourceString(int id, std::string_view text) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.strings[id] = std::string(text);
}

ResourceData FindResource(std::string_view type, int id) {
    if (ResourceData own = FindModuleResource(type, id)) {
        return own;
    }
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.data.find(std::make_pair(std::string(type), id));
    return found == registry.data.end() ? ResourceData{} : found->second;
}

std::string LoadResourceString(int id) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.strings.find(id);
    return found == registry.strings.end() ? std::string() : found->second;
}

}  // namespace platform
