#pragma once

namespace tavo::testing
{
// How many times this program has synced a folder (fsync on a folder's descriptor) so far.
int folderSyncCount() noexcept;
} // namespace tavo::testing
