-- Demo rows for a first run (`make run`). Every date is relative to CURRENT_DATE, so the outstanding-quotes
-- page always has something to show and the reminder run always has letters due: one quote of each kind
-- falls due today (valid until today + 7, today - 7 and today - 60). Two letters fell due while the service
-- was down and are sent late only with REMINDER_CATCHUP_DAYS set: quote 6's first letter two days ago
-- (valid until today + 5) and quote 13's final letter yesterday (today - 61).
--
-- Customer contacts have addresses at example.com; the local mail sink of `make run` catches every letter.

INSERT INTO countries (id, name) VALUES (1, 'Australia'), (2, 'New Zealand');
INSERT INTO states (id, name, shortform, enqform) VALUES
  (1, 'New South Wales', 'NSW', 'NSW'), (2, 'Victoria', 'VIC', 'VIC'), (3, 'Queensland', 'QLD', 'QLD');
INSERT INTO statuses (id, name, color) VALUES
  (1, 'Request for quote', '#6b7280'), (2, 'Lost', '#b91c1c'), (3, 'Cancelled', '#9ca3af'),
  (4, 'Won', '#15803d'), (5, 'Quoted', '#1d4ed8');

INSERT INTO users (id, username, first_name, last_name, email, type, enabled, archived) VALUES
  (1, 'jsmith', 'John', 'Smith', 'john.smith@lumo.example.com', 'user', TRUE, FALSE),
  (2, 'mary-ann', 'Mary-Ann', 'O''Neil', 'maryann@lumo.example.com', 'user', TRUE, FALSE),
  (10, 'contact.ava', 'Ava', 'Nguyen', 'ava.nguyen@harbourfoods.example.com', 'contact', TRUE, FALSE),
  (11, 'contact.liam', 'Liam', 'Walker', 'liam@southernmining.example.com', 'contact', TRUE, FALSE),
  (12, 'contact.zoe', 'Zoë', 'Martin', 'zoe.martin@tasmanwater.example.com', 'contact', TRUE, FALSE),
  (13, 'contact.noah', 'Noah', 'Kelly', 'noah.kelly@pacificbrew.example.com', 'contact', TRUE, FALSE),
  (14, 'contact.isla', 'Isla', 'Chen', 'isla.chen@redgumlabs.example.com', 'contact', TRUE, FALSE),
  (15, 'contact.oliver', 'Oliver', 'Brown', 'oliver@coastalpower.example.com', 'contact', TRUE, FALSE);

INSERT INTO customers (id, name, trading_name, abn, created, notes, discount_pricing_policies, payment_terms,
                       customer_category_id, url, country_id) VALUES
  (1, 'Harbour Foods Pty Ltd', 'Harbour Foods', '51 824 753 556', CURRENT_DATE - INTERVAL 400 DAY, '', '', '30 days', 1, 'https://harbourfoods.example.com', 1),
  (2, 'Southern Mining Services', 'Southern Mining', '33 102 417 032', CURRENT_DATE - INTERVAL 380 DAY, '', '', '30 days', 1, 'https://southernmining.example.com', 1),
  (3, 'Tasman Water Authority', 'Tasman Water', NULL, CURRENT_DATE - INTERVAL 300 DAY, '', '', '14 days', 2, 'https://tasmanwater.example.com', 1),
  (4, 'Pacific Brewing Co', 'Pacific Brew', '71 004 085 616', CURRENT_DATE - INTERVAL 200 DAY, '', '', '30 days', 1, 'https://pacificbrew.example.com', 2),
  (5, 'Redgum Laboratories', 'Redgum Labs', '12 345 678 901', CURRENT_DATE - INTERVAL 150 DAY, '', '', '7 days', 3, 'https://redgumlabs.example.com', 1),
  (6, 'Coastal Power Generation', 'Coastal Power', NULL, CURRENT_DATE - INTERVAL 90 DAY, '', '', '30 days', 2, 'https://coastalpower.example.com', 1);

INSERT INTO principles (id, name, short_name, code) VALUES
  (1, 'Kessler Flow Instruments GmbH', 'Kessler', 101), (2, 'Aurora Valves S.p.A.', 'Aurora', 102),
  (3, 'Nordic Sensor Systems AB', 'Nordic', 103);

-- Enquiries: id n is answered by the quote on document n.
INSERT INTO enquiries (id, created, title, user_id, customer_id, contact_id, contact_user_id, state_id, country_id,
                       principle_id, status_id, comments, principle_code) VALUES
  (1, CURRENT_DATE - INTERVAL 40 DAY, 'HF-1041 Magnetic flow meters', 1, 1, 10, 10, 1, 1, 1, 5, '', 101),
  (2, CURRENT_DATE - INTERVAL 50 DAY, 'SM-2210 Slurry knife-gate valves', 2, 2, 11, 11, 3, 1, 2, 5, '', 102),
  (3, CURRENT_DATE - INTERVAL 110 DAY, 'TW-0877 Chlorine analysers', 1, 3, 12, 12, 2, 1, 3, 5, '', 103),
  (4, CURRENT_DATE - INTERVAL 20 DAY, 'PB-3302 Sanitary butterfly valves', 2, 4, 13, 13, 1, 2, 2, 5, '', 102),
  (5, CURRENT_DATE - INTERVAL 25 DAY, 'RL-0456 Lab-grade pressure sensors', 1, 5, 14, 14, 2, 1, 3, 5, '', 103),
  (6, CURRENT_DATE - INTERVAL 35 DAY, 'CP-7710 Steam flow measurement', 2, 6, 15, 15, 3, 1, 1, 5, '', 101),
  (7, CURRENT_DATE - INTERVAL 60 DAY, 'HF-1102 Level transmitters', 1, 1, 10, 10, 1, 1, 3, 5, '', 103),
  (8, CURRENT_DATE - INTERVAL 70 DAY, 'SM-2288 Pinch valves, spares', 2, 2, 11, 11, 3, 1, 2, 5, '', 102),
  (9, CURRENT_DATE - INTERVAL 30 DAY, 'TW-0902 Turbidity meters', 1, 3, 12, 12, 2, 1, 3, 5, '', 103),
  (10, CURRENT_DATE - INTERVAL 15 DAY, 'PB-3350 CIP flow switches', 2, 4, 13, 13, 1, 2, 1, 5, '', 101),
  (11, CURRENT_DATE - INTERVAL 45 DAY, 'RL-0470 Calibration service', 1, 5, 14, 14, 2, 1, 3, 4, '', 103),
  (12, CURRENT_DATE - INTERVAL 12 DAY, 'CP-7755 Boiler feed control valves', 2, 6, 15, 15, 3, 1, 2, 5, '', 102),
  (13, CURRENT_DATE - INTERVAL 100 DAY, 'HF-1120 Vortex meters', 1, 1, 10, 10, 1, 1, 1, 5, '', 101);

INSERT INTO documents (id, type, created, user_id, doc_page_count, lumo_reference, pdf_filename, pdf_created_at,
                       pdf_created_by_user_id, revision, email_sent_at, email_sent_by_user_id)
SELECT e.id, 'quote', e.created + INTERVAL 2 DAY, e.user_id, 2, CONCAT('Q-', 24000 + e.id),
       CONCAT('Q-', 24000 + e.id, '.pdf'), e.created + INTERVAL 2 DAY, e.user_id, 0,
       e.created + INTERVAL 2 DAY, e.user_id
FROM enquiries e;

-- valid_until offsets: 7, -7 and -60 are due for the first, second and final letters today; 5 and -61 missed
-- theirs two days ago and yesterday.
INSERT INTO quotes (document_id, enquiry_id, date_issued, valid_until) VALUES
  (1, 1, CURRENT_DATE - INTERVAL 23 DAY, CURRENT_DATE + INTERVAL 7 DAY),
  (2, 2, CURRENT_DATE - INTERVAL 37 DAY, CURRENT_DATE - INTERVAL 7 DAY),
  (3, 3, CURRENT_DATE - INTERVAL 90 DAY, CURRENT_DATE - INTERVAL 60 DAY),
  (4, 4, CURRENT_DATE - INTERVAL 14 DAY, CURRENT_DATE),
  (5, 5, CURRENT_DATE - INTERVAL 20 DAY, CURRENT_DATE + INTERVAL 2 DAY),
  (6, 6, CURRENT_DATE - INTERVAL 25 DAY, CURRENT_DATE + INTERVAL 5 DAY),
  (7, 7, CURRENT_DATE - INTERVAL 50 DAY, CURRENT_DATE - INTERVAL 20 DAY),
  (8, 8, CURRENT_DATE - INTERVAL 65 DAY, CURRENT_DATE - INTERVAL 35 DAY),
  (9, 9, CURRENT_DATE - INTERVAL 28 DAY, CURRENT_DATE - INTERVAL 1 DAY),
  (10, 10, CURRENT_DATE - INTERVAL 10 DAY, CURRENT_DATE + INTERVAL 20 DAY),
  (11, 11, CURRENT_DATE - INTERVAL 40 DAY, CURRENT_DATE + INTERVAL 3 DAY),
  (12, 12, CURRENT_DATE - INTERVAL 9 DAY, CURRENT_DATE + INTERVAL 1 DAY),
  (13, 13, CURRENT_DATE - INTERVAL 95 DAY, CURRENT_DATE - INTERVAL 61 DAY);

-- Letters already sent: the first letters of two quotes that have since expired.
INSERT INTO quote_reminders (quote_id, reminder_type, date_sent, username) VALUES
  (7, 1, CURRENT_DATE - INTERVAL 27 DAY + INTERVAL 8 HOUR, NULL),
  (8, 1, CURRENT_DATE - INTERVAL 42 DAY + INTERVAL 8 HOUR, NULL),
  (8, 2, CURRENT_DATE - INTERVAL 28 DAY + INTERVAL 8 HOUR, 'jsmith');
