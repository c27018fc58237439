// Fax test data from libtiff's tools: bilevel images written as PBM, turned into TIFF by
// `ppm2tiff` and recoded by `tiffcp`, and the one strip of a bilevel TIFF read back. A
// missing tool fails the calling test with a hint at the package.
#pragma once

#include "bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::fax_test {

// Runs a tool with its arguments (no shell) and answers whether it exited with 0.
::testing::AssertionResult run_tool(const std::vector<std::string>& args);
Bytes read_file(const std::filesystem::path& path);
// Rows of ceil(width / 8) bytes, most significant bit first, 1 black.
void write_pbm(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height, const Bytes& bits);

// The few tags of a single-strip bilevel TIFF that the test needs, read from the first
// image directory. Absent tags read as 0 (FillOrder then means 1, most significant bit
// first).
struct TiffStrip
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t compression = 0;
    std::uint32_t photometric = 0;
    std::uint32_t fill_order = 0;
    std::uint32_t strips = 0;
    Bytes data;
};

std::optional<TiffStrip> read_tiff_strip(const Bytes& file);

// One-dimensional Group 3 data (K 0) of a bilevel image, made by ppm2tiff and tiffcp in a
// temporary directory; absent when a tool fails (the test has then failed already).
std::optional<Bytes> group3_data(std::uint32_t width, std::uint32_t height, const Bytes& bits);

}  // namespace quarnel::fax_test
