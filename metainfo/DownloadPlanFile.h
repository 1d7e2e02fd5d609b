#pragma once

namespace orv::velmora::system::swdownload::schedule::planfile
{

// The download plan file: the selection file an interrupted update resumes from, and every
// history file. An ini text; these are its section and key names, read without regard to
// case.

const char* const SECTION_FORMAT = "downloadplan";
const char* const KEY_MAJOR = "Major";
const char* const KEY_MINOR = "Minor";
const char* const KEY_PATCH = "Patch";
const char* const FORMAT_MAJOR = "1";
const char* const FORMAT_MINOR = "0";
const char* const FORMAT_PATCH = "0";

const char* const SECTION_COMMON = "common";
const char* const KEY_HW_VERSION = "HwVersion";
const char* const KEY_VARIANT = "Variant";
const char* const KEY_RELEASE_NAME = "ReleaseName";
const char* const KEY_MU_VERSION = "MuVersion";
const char* const KEY_BUILD_NUMBER = "BuildNumber";
const char* const KEY_START_TIME = "StartTime";
const char* const KEY_STOP_TIME = "StopTime";
const char* const KEY_CRC = "CRC";
const char* const KEY_MEDIUM = "Medium";
const char* const KEY_MEDIUM_PATH = "MediumPath";
const char* const KEY_CUSTOMER_UPDATE_MODE = "CustomerUpdateMode";
const char* const KEY_SEQUENCE_UPDATE = "SequenceUpdate";
const char* const KEY_USER_DEFINED = "UserDefined";
const char* const KEY_USER_UPDATE = "UserUpdate";
const char* const KEY_SKIP_SAVE_TRAIN_NAME = "SkipSaveTrainName";
const char* const KEY_MAX_PARALLEL_DEVICES = "MaxParallelDevices";
/// The plan's run id; files written before it read as a plan without one.
const char* const KEY_RUN_ID = "RunId";
/// Stop time of a file that names none: half an hour after the default start.
const char* const DEFAULT_STOP_TIME = "2012-01-01 00:30";

/// Always written, always empty, never read.
const char* const SECTION_BOOTLOADER = "bootloader";

/// Module sections "<device>\<module>\<type>", each followed by its task sections
/// "<device>\<module>\<type>\Task\<n>", n counting from 1.
const char SECTION_SEPARATOR = '\\';
const char* const TASK_PART = "Task";
const char* const KEY_HARDWARE_INDEX = "HardwareIndex";
const char* const KEY_VERSION = "Version";
const char* const KEY_TARGET_VERSION = "TargetVersion";
const char* const KEY_UPDATE_STATUS = "UpdateStatus";
const char* const KEY_UPDATE_RESULT = "UpdateResult";
const char* const KEY_NEW = "New";
const char* const KEY_EXCLUSIVE = "Exclusive";

const char* const KEY_TYPE = "Type";
const char* const KEY_SOURCE = "Source";
const char* const KEY_DESTINATION = "Destination";
const char* const KEY_TIME_OUT = "TimeOut";
const char* const KEY_FILE_SIZE = "FileSize";
const char* const KEY_BLOCK_SIZE = "BlockSize";
const char* const KEY_CHECK_TYPE = "CheckType";
const char* const KEY_CHECK_POINT = "CheckPoint";
/// The first checksum; the k-th following one under this name with k appended.
const char* const KEY_CHECK_SUM = "CheckSum";

const char* const VALUE_TRUE = "true";
const char* const VALUE_FALSE = "false";

// The format written before the version section: "common" with these keys, then one
// section per device (its identifier text) with "<module>%<type> = <version>" and
// "<module>%<type>.state = <result>".
const char* const OLD_KEY_RELEASE_NAME = "SwVersion";
const char* const OLD_KEY_MU_VERSION = "Release";
const char* const OLD_KEY_BUILD_NUMBER = "BuildNumber";
const char* const OLD_KEY_START_TIME = "Start";
const char* const OLD_KEY_STOP_TIME = "End";
const char* const OLD_KEY_CRC = "CRC";
const char* const OLD_STATE_SUFFIX = ".state";
const char* const OLD_DEFAULT_RELEASE_NAME = "Unnamed Release";
const char* const OLD_DEFAULT_MU_VERSION = "?";

} // namespace orv::velmora::system::swdownload::schedule::planfile
