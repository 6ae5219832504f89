#pragma once
// ScratchPool: working memory kept between uses and handed from thread to
// thread, in place of per-thread storage: with the Windows toolchain's
// threads, destructors of per-thread objects can run at thread exit after
// their storage is gone, so the library keeps no per-thread object that
// has one.
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

template <class T>
class ScratchPool {
 public:
  // keep: how many spare items are kept; more given back are freed.
  explicit ScratchPool(std::size_t keep) : m_keep(keep) {}
  ScratchPool(const ScratchPool&) = delete;
  ScratchPool& operator=(const ScratchPool&) = delete;

  // Take: a spare item, or a new one when none is spare. Any thread; the
  // caller owns the item until it gives it back. Throws what new throws.
  std::unique_ptr<T> Take() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (!m_spare.empty()) {
        std::unique_ptr<T> item = std::move(m_spare.back());
        m_spare.pop_back();
        return item;
      }
    }
    return std::unique_ptr<T>(new T);
  }

  // Give: returns an item for a later Take; freed, outside the lock, when
  // the pool already keeps its bound. Any thread.
  void Give(std::unique_ptr<T> item) {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_spare.size() < m_keep) {
        m_spare.push_back(std::move(item));
        return;
      }
    }
    item.reset();
  }

  // Lease: an item taken for a scope and given back at its end.
  class Lease {
   public:
    explicit Lease(ScratchPool& pool) : m_pool(pool), m_item(pool.Take()) {}
    ~Lease() { m_pool.Give(std::move(m_item)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T& operator*() const { return *m_item; }

   private:
    ScratchPool& m_pool;
    std::unique_ptr<T> m_item;
  };

 private:
  const std::size_t m_keep;
  std::mutex m_lock;                        // guards m_spare; nothing is called under it
  std::vector<std::unique_ptr<T>> m_spare;  // m_lock
};
