// What every GET makes and drops again (its body objects, a gzip body's
// inflater, the storage of a head's fields) is kept, one of each kind per
// thread, for the next GET to take: a GET on a warm connection then allocates
// nothing. One spare is enough, since requests of a run never overlap; a
// second object alive at once is allocated and freed as usual.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace http {

// A base that gives class T (final) an operator new and delete that keep the
// memory of the last object deleted for the next one made.
template <class T>
class RecycledAllocation {
public:
    static void* operator new(std::size_t size) {
        Slot& slot = spare_block();
        if (size == sizeof(T) && slot.block != nullptr) {
            return std::exchange(slot.block, nullptr);
        }
        return ::operator new(size);
    }

    static void operator delete(void* block, std::size_t size) noexcept {
        Slot& slot = spare_block();
        if (size == sizeof(T) && slot.block == nullptr) {
            slot.block = block;
            return;
        }
        ::operator delete(block);
    }

private:
    struct Slot {
        Slot() = default;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { ::operator delete(block); }
        void* block = nullptr;
    };

    static Slot& spare_block() noexcept {
        thread_local Slot slot;
        return slot;
    }
};

// One spare T, made when none is kept: take() hands it out (or a new one) and
// give_back() keeps the one given for the next take().
template <class T>
class Spare {
public:
    static std::unique_ptr<T> take() {
        std::unique_ptr<T>& spare = slot();
        return spare ? std::move(spare) : std::make_unique<T>();
    }

    static void give_back(std::unique_ptr<T> object) noexcept {
        std::unique_ptr<T>& spare = slot();
        if (!spare) {
            spare = std::move(object);
        }
    }

private:
    static std::unique_ptr<T>& slot() noexcept {
        thread_local std::unique_ptr<T> spare;
        return spare;
    }
};

}  // namespace http
