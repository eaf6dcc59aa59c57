// Umbrella header: including it gives every public name of calden.
#pragma once

#include "calden/lib/log.hpp"
#include "calden/lib/result.hpp"
#include "calden/lib/scheduled_sender_row.hpp"
#include "calden/lib/types.hpp"

#include "calden/encoding/bit_field.hpp"
#include "calden/encoding/classification.hpp"
#include "calden/encoding/exchange_encoders.hpp"
#include "calden/encoding/exchange_error.hpp"
#include "calden/encoding/instruction_words.hpp"
#include "calden/encoding/scalar_encoders.hpp"

#include "calden/topology/route.hpp"
#include "calden/topology/topology.hpp"

#include "calden/planning/multicast_plan.hpp"

#include "calden/program/control_encoding.hpp"
#include "calden/program/receive_event.hpp"
#include "calden/program/row_timing.hpp"
#include "calden/program/sender_message.hpp"
