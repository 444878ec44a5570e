#pragma once

#include <cstddef>

// The size of the largest block operator new handed out since the last call of ForgetAllocations. The test
// program that links largest_allocation.cpp counts every allocation of its own through it.
std::size_t LargestAllocation();
void ForgetAllocations();
