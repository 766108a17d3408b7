#include "app/calendar_chat.h"

#include <memory>
#include <utility>

#include "calendar/calendar.h"
#include "engine/engine.h"
#include "platform/clock.h"

namespace tovrin {
namespace {

// The reader of one question's reading, which Stop ends. Like a stream, the
// reading clears the chat-cancel flag when its first run starts, so a Stop
// pressed while nothing ran does not end it; a Stop during the wait between
// attempts still ends the next one.
calendar::ChosenReader stoppable_reader() {
  std::atomic<bool>& stop = engine::chat_cancel_flag();
  auto started = std::make_shared<bool>(false);
  calendar::ReaderPlace place;
  place.stop = &stop;
  calendar::ChosenReader read = calendar::reader_at(std::move(place));
  return [&stop, started, read = std::move(read)](const std::vector<calendar::Choice>& choices,
                                                  std::string_view base_day, std::int64_t first,
                                                  std::int64_t last) {
    if (!std::exchange(*started, true)) stop.store(false);
    return read(choices, base_day, first, last);
  };
}

}  // namespace

std::optional<chat::DirectAnswer> CalendarChat::calendar_answer(std::string_view question) {
  auto answer = calendar::calendar_answer(question, platform::today_local_date(), stoppable_reader());
  if (!answer) return std::nullopt;
  return chat::DirectAnswer{std::move(answer->text), std::move(answer->source), answer->stopped};
}

chat::QuestionCalendar CalendarChat::classify_question(std::string_view question, std::string_view today) {
  calendar::CalendarText text = calendar::classify_question(question, today, stoppable_reader());
  return chat::QuestionCalendar{std::move(text.read), std::move(text.note), text.stopped};
}

chat::ChatReply CalendarChat::guard_calendar_reply(std::string_view question,
                                                   const std::optional<chat::CalendarPart>& calendar,
                                                   chat::ChatReply reply) {
  return calendar::guard_calendar_reply(question, calendar, std::move(reply));
}

std::string CalendarChat::strip_file_blocks(std::string_view text) { return calendar::strip_file_blocks(text); }

bool calendar_answers_question(std::string_view question) {
  return calendar::calendar_answers(question, platform::today_local_date());
}

}  // namespace tovrin
