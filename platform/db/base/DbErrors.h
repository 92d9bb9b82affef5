#pragma once
// The framework's own exception classes beside the platform's (platform/win/Exceptions.h),
// and its fixed messages.

#include "platform/win/Exceptions.h"

namespace platform::db {

// A Variant that cannot become the type asked for.
class EVariantError : public platform::Exception {
public:
    using Exception::Exception;
};

// A stream that cannot move the bytes asked for, or a position below 0.
class EStreamError : public platform::Exception {
public:
    using Exception::Exception;
};

inline constexpr char SDataSetClosed[] = "Cannot perform this operation on a closed dataset";
inline constexpr char SDataSetOpen[] = "Cannot perform this operation on an open dataset";
inline constexpr char SNotEditing[] = "Dataset not in edit or insert mode";
inline constexpr char SDataSetReadOnly[] = "Cannot modify a read-only dataset";
inline constexpr char SDataSetEmpty[] = "Cannot perform this operation on an empty dataset";
inline constexpr char SFieldNotFound[] = "Field '%s' not found";
inline constexpr char SRecordNotFound[] = "Record not found";
inline constexpr char SFieldRangeError[] = "Value %s is out of range for field %s";
inline constexpr char SFieldTypeMismatch[] = "Invalid type conversion for field '%s'";
inline constexpr char SParameterNotFound[] = "Parameter '%s' not found";
inline constexpr char SNoFieldsDefined[] = "No fields defined";
inline constexpr char SInvalidVariantConversion[] = "Invalid variant type conversion";
inline constexpr char SStreamRead[] = "Stream read error";
inline constexpr char SStreamWrite[] = "Stream write error";
inline constexpr char SStreamSize[] = "Stream size cannot be changed";
inline constexpr char SStreamPosition[] = "Stream position cannot be negative";

}  // namespace platform::db
