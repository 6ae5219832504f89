#include "bus/PeerPatternsCache.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

struct Cache {
  std::mutex lock;  // guards the members below; takes nothing while held
  std::unordered_map<std::string, std::weak_ptr<const SharedProgram>> programs;
  std::vector<uint32_t> freeSlots;
  uint32_t slots = 0;
  uint64_t serials = 0;
  std::size_t live = 0;
};

// Never destroyed: programs may be let go of while the process exits.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

void Release(const SharedProgram* program) {
  Cache& cache = TheCache();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    auto it = cache.programs.find(program->text);
    // A live entry is a newer program of the same text, made meanwhile.
    if (it != cache.programs.end() && it->second.expired()) cache.programs.erase(it);
    cache.freeSlots.push_back(program->slot);
    --cache.live;
  }
  delete program;
}

}  // namespace

SharedProgram::SharedProgram(const char* text, uint32_t slot, uint64_t serial)
    : regexp(text, false), text(text), slot(slot), serial(serial) {
  literalKind = regexp.RequiredLiteral(&literal);
}

namespace PeerPatternsCache {

std::shared_ptr<const SharedProgram> Get(const char* text) {
  if (text == nullptr) text = "";
  Cache& cache = TheCache();
  uint32_t slot;
  uint64_t serial;
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    auto it = cache.programs.find(text);
    if (it != cache.programs.end()) {
      if (std::shared_ptr<const SharedProgram> shared = it->second.lock()) return shared;
    }
    if (!cache.freeSlots.empty()) {
      slot = cache.freeSlots.back();
      cache.freeSlots.pop_back();
    } else {
      slot = cache.slots++;
    }
    serial = ++cache.serials;
    ++cache.live;
  }
  // Compiled outside the lock: a compile may take a while, and other
  // texts need not wait for it.
  std::shared_ptr<const SharedProgram> made(new SharedProgram(text, slot, serial), Release);
  std::lock_guard<std::mutex> hold(cache.lock);
  auto& entry = cache.programs[made->text];
  if (std::shared_ptr<const SharedProgram> raced = entry.lock()) return raced;  // made frees here
  entry = made;
  return made;
}

std::size_t Live() {
  std::lock_guard<std::mutex> hold(TheCache().lock);
  return TheCache().live;
}

uint32_t Slots() {
  std::lock_guard<std::mutex> hold(TheCache().lock);
  return TheCache().slots;
}

}  // namespace PeerPatternsCache
