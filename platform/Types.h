#pragma once

#include <cstdint>

// The handful of integer types and constants the application code is written
// against, with the widths the platform gives them.
using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using INTERNET_PORT = std::uint16_t;
using LPVOID = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;

constexpr int LB_ERR = -1;
constexpr int CB_ERR = -1;

constexpr int THREAD_PRIORITY_NORMAL = 0;
