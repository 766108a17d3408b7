// The chat's calendar services over the calendar module: the app's own
// answers, the calendar text a question needs and the reply checks, reading
// through the calendar reader beside the executable. Stop (the chat-cancel
// flag) ends a reading, and the answer or text then says the turn is
// cancelled.
#pragma once

#include "chat/chat.h"

namespace tovrin {

class CalendarChat : public chat::CalendarServices {
 public:
  std::optional<chat::DirectAnswer> calendar_answer(std::string_view question) override;
  chat::QuestionCalendar classify_question(std::string_view question, std::string_view today) override;
  chat::ChatReply guard_calendar_reply(std::string_view question, const std::optional<chat::CalendarPart>& calendar,
                                       chat::ChatReply reply) override;
  std::string strip_file_blocks(std::string_view text) override;
};

// Whether the calendar answers the question itself, judged on its shape
// with today's date; no reader runs. Routing keeps such questions from every
// staff member.
bool calendar_answers_question(std::string_view question);

}  // namespace tovrin
