// Files as the panel host opens and writes them. Under Wine a Unix path
// (from the wrapper script or a test) is reached through drive Z:.
#pragma once

#include <string>
#include <vector>

std::string host_path(const std::string& path);

bool file_exists(const std::string& path);

// Writes through a temporary file beside the target, renamed into place.
void write_file_atomically(const std::string& path, const std::vector<unsigned char>& bytes);

bool make_directory(const std::string& path);
