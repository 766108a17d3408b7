#include "app/calendar_chat.h"

#include "calendar/calendar.h"
#include "platform/clock.h"

namespace tovrin {

std::optional<chat::DirectAnswer> CalendarChat::calendar_answer(std::string_view question) {
  auto answer = calendar::calendar_answer(question, platform::today_local_date(), calendar::reader_at());
  if (!answer) return std::nullopt;
  return chat::DirectAnswer{std::move(answer->text), std::move(answer->source)};
}

chat::QuestionCalendar CalendarChat::classify_question(std::string_view question, std::string_view today) {
  calendar::CalendarText text = calendar::classify_question(question, today, calendar::reader_at());
  return chat::QuestionCalendar{std::move(text.read), std::move(text.note)};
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
