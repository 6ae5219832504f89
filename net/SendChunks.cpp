#include "net/SendChunks.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

void FreeList(SendChunk* list) {
  while (list != nullptr) {
    SendChunk* next = list->next;
    delete list;
    list = next;
  }
}

// The process's spare chunks, for queues whose own spares ran out.
class Pool {
 public:
  // Take: a spare chunk, or nullptr when there is none.
  SendChunk* Take() {
    std::lock_guard<std::mutex> hold(m_lock);
    SendChunk* chunk = m_first;
    if (chunk != nullptr) {
      m_first = chunk->next;
      --m_count;
    }
    return chunk;
  }
  // Give: keeps the list's chunks up to the bound, frees the rest.
  void Give(SendChunk* list) {
    SendChunk* excess = nullptr;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      while (list != nullptr) {
        SendChunk* next = list->next;
        if ((m_count + 1) * sizeof(SendChunk) <= SendChunkStore::kPoolBytes) {
          list->next = m_first;
          m_first = list;
          ++m_count;
        } else {
          list->next = excess;
          excess = list;
        }
        list = next;
      }
    }
    FreeList(excess);  // without the lock
  }
  std::size_t Bytes() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_count * sizeof(SendChunk);
  }

 private:
  std::mutex m_lock;  // guards the list and its count; innermost
  SendChunk* m_first = nullptr;
  std::size_t m_count = 0;
};

// Never destroyed: queues of static objects may give chunks back at exit.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

}  // namespace

std::string SendChunkChain::Extract(std::size_t offset, std::size_t length) const {
  std::string out;
  out.reserve(length);
  for (const SendChunk* c = first; c != nullptr && out.size() < length; c = c->next) {
    if (offset >= c->size) {
      offset -= c->size;
      continue;
    }
    const std::size_t n = std::min(c->size - offset, length - out.size());
    out.append(c->bytes + offset, n);
    offset = 0;
  }
  return out;
}

SendChunkStore::~SendChunkStore() { FreeList(m_spare); }

SendChunk* SendChunkStore::Take() {
  if (SendChunk* spare = TakeSpare()) return spare;
  SendChunk* chunk = ThePool().Take();
  if (chunk == nullptr) chunk = new SendChunk;
  ++m_held;
  chunk->next = nullptr;
  chunk->size = 0;
  return chunk;
}

void SendChunkStore::AppendToNewChunks(SendChunkChain& chain, const char* data,
                                       std::size_t length) {
  // Every chunk it needs is taken first: a string is queued whole or, when
  // memory runs out, not at all.
  const std::size_t room = chain.last != nullptr ? SendChunk::kBytes - chain.last->size : 0;
  SendChunkChain fresh;
  try {
    for (std::size_t more = length - std::min(length, room); more > 0;
         more -= std::min(more, SendChunk::kBytes)) {
      SendChunk* chunk = Take();
      (fresh.last != nullptr ? fresh.last->next : fresh.first) = chunk;
      fresh.last = chunk;
    }
  } catch (...) {
    RecycleChain(fresh);
    throw;
  }
  SendChunk* const first = fresh.first;
  chain.bytes += length;
  if (chain.last != nullptr) {
    const std::size_t n = std::min(length, room);
    std::memcpy(chain.last->bytes + chain.last->size, data, n);
    chain.last->size += n;
    data += n;
    length -= n;
    chain.last->next = first;
  } else {
    chain.first = first;
  }
  for (SendChunk* c = first; c != nullptr; c = c->next) {
    const std::size_t n = std::min(length, SendChunk::kBytes);
    std::memcpy(c->bytes, data, n);
    c->size = n;
    data += n;
    length -= n;
    chain.last = c;
  }
}

void SendChunkStore::Prepend(SendChunkChain& chain, const char* data, std::size_t length) {
  if (length == 0) return;
  SendChunkChain front;
  Append(front, data, length);
  front.last->next = chain.first;
  if (chain.last == nullptr) chain.last = front.last;
  chain.first = front.first;
  chain.bytes += front.bytes;
}

void SendChunkStore::Recycle(SendChunk* chunk) {
  chunk->next = m_spare;
  m_spare = chunk;
  ++m_spares;
}

void SendChunkStore::RecycleChain(SendChunkChain& chain) {
  for (SendChunk* c = chain.first; c != nullptr;) {
    SendChunk* next = c->next;
    Recycle(c);
    c = next;
  }
  chain = SendChunkChain();
}

void SendChunkStore::Trim(std::size_t keep) {
  if (m_spares <= keep) return;
  // The latest sent stay (the warmest); the older ones go to the pool.
  SendChunk* kept = m_spare;
  for (std::size_t i = 1; i < keep; ++i) kept = kept->next;
  SendChunk* rest = keep == 0 ? m_spare : kept->next;
  if (keep == 0)
    m_spare = nullptr;
  else
    kept->next = nullptr;
  m_held -= m_spares - keep;
  m_spares = keep;
  ThePool().Give(rest);
}

std::size_t SendChunkStore::PoolBytes() { return ThePool().Bytes(); }
