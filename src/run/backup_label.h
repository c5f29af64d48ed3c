// The backup label: where it comes from; the rules that clean it belong to the archive's name.
#pragma once

#include <string>

#include "archive/archive_name.h"

using Text = std::u16string;

/// The run's label: the cleaned default, offered in the dialog unless silent,
/// cleaned again.
Text ObtainLabel(const Text& defaultLabel, bool silent);
