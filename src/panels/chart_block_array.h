#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// A growing array in blocks of 2^block_shift items that never move: growing
// copies no item and never needs twice the memory for a moment, as a vector's
// growth would; memory_bytes counts exactly what is held.
template <typename T, int block_shift>
class ChartBlockArray
{
public:
    static constexpr std::size_t block_size = std::size_t(1) << block_shift;

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }

    T &operator[](std::size_t index) { return blocks[index >> block_shift][index & (block_size - 1)]; }
    const T &operator[](std::size_t index) const { return blocks[index >> block_shift][index & (block_size - 1)]; }
    T &back() { return (*this)[count - 1]; }
    const T &back() const { return (*this)[count - 1]; }

    void push_back(const T &item)
    {
        if ((count & (block_size - 1)) == 0 && (count >> block_shift) == blocks.size())
            blocks.emplace_back(new T[block_size]);
        (*this)[count++] = item;
    }

    void clear()
    {
        blocks.clear();
        blocks.shrink_to_fit();
        count = 0;
    }

    std::size_t memory_bytes() const
    {
        return blocks.capacity() * sizeof(blocks[0]) + blocks.size() * block_size * sizeof(T);
    }

private:
    std::vector<std::unique_ptr<T[]>> blocks;
    std::size_t count = 0;
};
