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
#include "calden/planning/plan_patching.hpp"
#include "calden/planning/sender_control.hpp"

#include "calden/program/control_encoding.hpp"
#include "calden/program/receive_event.hpp"
#include "calden/program/row_timing.hpp"
#include "calden/program/sender_message.hpp"

#include "calden/schedule/phase_program_builder.hpp"
#include "calden/schedule/phase_transfer_timing.hpp"
#include "calden/schedule/placed_transfer.hpp"
#include "calden/schedule/prepared_transfer.hpp"
#include "calden/schedule/program_assembly.hpp"
#include "calden/schedule/receive_window.hpp"
#include "calden/schedule/tile_program_schedule.hpp"

#include "calden/host/host_operation.hpp"
#include "calden/host/host_packet.hpp"
#include "calden/host/host_target_program.hpp"
#include "calden/host/host_transfer.hpp"

#include "calden/diagnostic/phase_timeline.hpp"
#include "calden/diagnostic/phase_verification.hpp"
#include "calden/diagnostic/program_decoder.hpp"
#include "calden/diagnostic/tile_program_validation.hpp"

#include "calden/phase/phase_plan.hpp"
#include "calden/phase/transfer_request.hpp"
